/*
 * Builds the editor's three dock palettes and turns widget changes into signals. The curves
 * palette holds a whole CurveSet. Show loads one channel's five values into the sliders behind a
 * showing_ guard, while FromSliders writes the sliders back into the chosen channel, or into all
 * three, and emits the set. The histogram palette stores counts and repaints a private plot. The
 * colour palette emits its three values on Apply.
 */
#include "shell/editor_palettes.h"

#include <QFormLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

namespace kavio::shell {

namespace {

QSlider* MakeSlider(int low, int high) {
    auto* s = new QSlider(Qt::Horizontal);
    s->setRange(low, high);
    s->setValue(0);
    s->setMinimumWidth(160);
    return s;
}

// Maps slider index 0 to 4 onto the five curve fields; any other index lands on white.
int& Field(colour::ChannelCurve& c, int i) {
    switch (i) {
        case 0: return c.black;
        case 1: return c.shadows;
        case 2: return c.midtones;
        case 3: return c.highlights;
        default: return c.white;
    }
}

}  // namespace

CurvesPalette::CurvesPalette(QWidget* parent) : QDockWidget(QStringLiteral("Curves"), parent) {
    setObjectName(QStringLiteral("CurvesPalette"));
    auto* body = new QWidget;
    auto* form = new QFormLayout(body);
    channel_ = new QComboBox;
    channel_->addItems({QStringLiteral("All"), QStringLiteral("Red"), QStringLiteral("Green"), QStringLiteral("Blue")});
    form->addRow(QStringLiteral("Channel"), channel_);
    const char* names[5] = {"Black", "Shadows", "Midtones", "Highlights", "White"};
    for (int i = 0; i < 5; ++i) {
        sliders_[i] = MakeSlider(-100, 100);
        form->addRow(QString::fromLatin1(names[i]), sliders_[i]);
        connect(sliders_[i], &QSlider::valueChanged, this, [this] { FromSliders(); });
    }
    gray_ = new QCheckBox(QStringLiteral("Gray"));
    form->addRow(gray_);
    connect(gray_, &QCheckBox::toggled, this, [this] { FromSliders(); });
    auto* autoButton = new QPushButton(QStringLiteral("Auto"));
    connect(autoButton, &QPushButton::clicked, this, &CurvesPalette::autoRequested);
    apply_ = new QPushButton(QStringLiteral("Apply Selection"));
    apply_->setEnabled(false);
    connect(apply_, &QPushButton::clicked, this, &CurvesPalette::applyToSelection);
    form->addRow(autoButton, apply_);
    // Changing channel only reloads the sliders under showing_, so it never changes the curves or
    // emits curvesChanged.
    connect(channel_, &QComboBox::currentIndexChanged, this, [this] { Show(set_); });
    setWidget(body);
}

void CurvesPalette::Show(const colour::CurveSet& set) {
    set_ = set;
    showing_ = true;
    // "All" shows the red channel and moves the three together.
    const int c = std::max(0, channel_->currentIndex() - 1);
    for (int i = 0; i < 5; ++i) sliders_[i]->setValue(Field(set_.channel[c], i));
    gray_->setChecked(set_.gray);
    showing_ = false;
}

void CurvesPalette::FromSliders() {
    // Each setValue in Show fires valueChanged; without this guard half-loaded sliders would be
    // written back into set_ one by one.
    if (showing_) return;
    const int index = channel_->currentIndex();
    for (int c = 0; c < 3; ++c) {
        // Under All every channel takes the slider values, overwriting separate red, green or blue
        // settings; otherwise only channel index - 1 is written.
        if (index != 0 && index - 1 != c) continue;
        for (int i = 0; i < 5; ++i) Field(set_.channel[c], i) = sliders_[i]->value();
    }
    set_.gray = gray_->isChecked();
    emit curvesChanged(set_);
}

class HistogramPalette::Plot : public QWidget {
public:
    Plot() {
        setMinimumSize(256 + 8, 120);
        setMaximumHeight(200);
    }
    Histogram histogram;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Qt::black);
        // Clipped black and white would flatten everything else: the scale
        // comes from the levels between them.
        int top = 1;
        for (const auto& channel : histogram.counts)
            for (int v = 1; v < 255; ++v) top = std::max(top, channel[v]);
        const QColor colours[3] = {QColor(255, 60, 60, 160), QColor(60, 255, 60, 160), QColor(80, 80, 255, 160)};
        const int h = height() - 4;
        p.setCompositionMode(QPainter::CompositionMode_Plus);
        for (int c = 0; c < 3; ++c) {
            p.setPen(colours[c]);
            for (int v = 0; v < 256; ++v) {
                // long long keeps count × height from overflowing int on large pictures.
                const int bar =
                    static_cast<int>(std::min<long long>(h, static_cast<long long>(histogram.counts[c][v]) * h / top));
                // Spreads 256 levels over the width less 8; with width 264, level 255 lands at x =
                // 4 + 255 × 256 / 256 = 259.
                const int x = 4 + v * (width() - 8) / 256;
                p.drawLine(x, height() - 2, x, height() - 2 - bar);
            }
        }
    }
};

HistogramPalette::HistogramPalette(QWidget* parent) : QDockWidget(QStringLiteral("Histogram"), parent) {
    setObjectName(QStringLiteral("HistogramPalette"));
    plot_ = new Plot;
    setWidget(plot_);
}

void HistogramPalette::SetHistogram(const Histogram& h) {
    plot_->histogram = h;
    plot_->update();
}

ColourPalette::ColourPalette(QWidget* parent) : QDockWidget(QStringLiteral("Color"), parent) {
    setObjectName(QStringLiteral("ColourPalette"));
    auto* body = new QWidget;
    auto* form = new QFormLayout(body);
    hue_ = MakeSlider(-180, 180);
    saturation_ = MakeSlider(-100, 100);
    lightness_ = MakeSlider(-100, 100);
    form->addRow(QStringLiteral("Hue"), hue_);
    form->addRow(QStringLiteral("Saturation"), saturation_);
    form->addRow(QStringLiteral("Lightness"), lightness_);
    auto* apply = new QPushButton(QStringLiteral("Apply"));
    connect(apply, &QPushButton::clicked, this, [this] {
        // Sliders are zeroed after the emit, so each Apply is a fresh relative change.
        emit applyRequested(hue_->value(), saturation_->value(), lightness_->value());
        hue_->setValue(0);
        saturation_->setValue(0);
        lightness_->setValue(0);
    });
    form->addRow(apply);
    setWidget(body);
}

}  // namespace kavio::shell
