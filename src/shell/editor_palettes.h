// The editor's floating palettes: curves (channel, five sliders, gray, Auto,
// and applying to the selection), the histogram after the curves, and the
// hue/saturation/lightness colour palette.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDockWidget>
#include <QPushButton>
#include <QSlider>
#include <array>

#include "colour/curves.h"

namespace kavio::shell {

class CurvesPalette : public QDockWidget {
    Q_OBJECT
public:
    explicit CurvesPalette(QWidget* parent = nullptr);
    // Shows a set without telling anyone.
    void Show(const colour::CurveSet& set);
    const colour::CurveSet& curves() const { return set_; }
    void SetSelectionActive(bool active) { apply_->setEnabled(active); }
    QComboBox* channel() const { return channel_; }
    QSlider* slider(int i) const { return sliders_[i]; }

signals:
    void curvesChanged(const colour::CurveSet& set);
    void autoRequested();
    void applyToSelection();

private:
    void FromSliders();
    colour::CurveSet set_;
    QComboBox* channel_;
    std::array<QSlider*, 5> sliders_{};
    QCheckBox* gray_;
    QPushButton* apply_;
    bool showing_ = false;
};

// Counts per level of the red, green and blue bytes as shown.
struct Histogram {
    std::array<std::array<int, 256>, 3> counts{};
};

class HistogramPalette : public QDockWidget {
    Q_OBJECT
public:
    explicit HistogramPalette(QWidget* parent = nullptr);
    void SetHistogram(const Histogram& h);

private:
    class Plot;
    Plot* plot_;
};

class ColourPalette : public QDockWidget {
    Q_OBJECT
public:
    explicit ColourPalette(QWidget* parent = nullptr);
    QSlider* hue() const { return hue_; }
    QSlider* saturation() const { return saturation_; }
    QSlider* lightness() const { return lightness_; }

signals:
    void applyRequested(int hue, int saturation, int lightness);

private:
    QSlider* hue_;
    QSlider* saturation_;
    QSlider* lightness_;
};

}  // namespace kavio::shell
