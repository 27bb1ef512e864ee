/*
 * Shows a frameless, always-on-top splash that closes itself after close_after_ms through a
 * precise single-shot timer, or on any key press or mouse press; the same widget is shown again as
 * the About window. state_ moves from Created to Painted to Closed. painted is emitted at the
 * first paint after each ShowCentred, and closed is emitted when the window is closed.
 */
#include "shell/splash_window.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>

namespace kavio::shell {

SplashWindow::SplashWindow(QSize size, int close_after_ms, QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      close_after_ms_(close_after_ms) {
    setWindowTitle(QStringLiteral("Kavio Initializing.."));
    // Closing only hides the widget, so its owner can still read state() and show it again.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setFixedSize(size);
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);  // a coarse timer may close it up to 5% early
    connect(&timer_, &QTimer::timeout, this, &SplashWindow::Finish);
}

void SplashWindow::ShowCentred() {
    // Resetting to Created lets a second showing emit painted and closed again.
    state_ = Created;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect area = screen->geometry();
        // For example, a 400x300 splash on a 1920x1080 screen gets its top-left corner at 760,390.
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
    show();
    raise();
    // With 0 no timer starts, and the window stays until a key press or a click.
    if (close_after_ms_ > 0) timer_.start(close_after_ms_);
}

void SplashWindow::ShowAsAbout(const QString& title, const QString& version) {
    // Changing the flags hides a shown widget, so they are set before ShowCentred shows it.
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
    setWindowTitle(title);
    version_ = version;
    ShowCentred();
    activateWindow();
    setFocus();
}

void SplashWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, QColor(32, 48, 72));
    g.setColorAt(1, QColor(12, 16, 24));
    p.fillRect(rect(), g);
    p.setPen(QColor(230, 236, 244));
    QFont title = font();
    title.setPointSize(36);
    title.setBold(true);
    p.setFont(title);
    // The name is centred in the upper three quarters; the lower lines start at a third and at a
    // half of the height.
    p.drawText(rect().adjusted(0, 0, 0, -height() / 4), Qt::AlignCenter, QStringLiteral("Kavio"));
    QFont small = font();
    small.setPointSize(11);
    p.setFont(small);
    // The line depends on close_after_ms, telling the timed start-up splash apart from the About
    // window.
    p.drawText(rect().adjusted(0, height() / 3, 0, 0), Qt::AlignCenter,
               close_after_ms_ > 0 ? QStringLiteral("Initializing..") : QStringLiteral("Image archive browser"));
    if (!version_.isEmpty())
        p.drawText(rect().adjusted(0, height() / 2, 0, 0), Qt::AlignCenter, QStringLiteral("Version %1").arg(version_));
    // painted fires only on the first paint after showing, not on later repaints.
    if (state_ == Created) {
        state_ = Painted;
        emit painted();
    }
}

void SplashWindow::keyPressEvent(QKeyEvent*) { Finish(); }
void SplashWindow::mousePressEvent(QMouseEvent*) { Finish(); }

void SplashWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    if (state_ != Closed) {
        // The timer is stopped so that a timeout after a manual close does not run Finish again.
        timer_.stop();
        state_ = Closed;
        emit closed();
    }
}

void SplashWindow::Finish() {
    // Once the window is closed, later keys, clicks or timeouts are ignored.
    if (state_ == Closed) return;
    close();
}

}  // namespace kavio::shell
