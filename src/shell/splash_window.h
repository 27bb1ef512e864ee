// The splash window shown while kavio starts, and again from Help > About.
#pragma once

#include <QTimer>
#include <QWidget>

namespace kavio::shell {

class SplashWindow : public QWidget {
    Q_OBJECT
public:
    enum State { Created = 0, Painted = 1, Closed = 2 };

    // At start-up it closes itself after close_after_ms; shown from the Help
    // menu (close_after_ms = 0) it stays until a key press or a click.
    explicit SplashWindow(QSize size, int close_after_ms, QWidget* parent = nullptr);

    State state() const { return state_; }
    // Shows the splash centred on the primary screen.
    void ShowCentred();
    // Shows it as the About window: a titled window with the version that
    // closes with Escape, any key or a click.
    void ShowAsAbout(const QString& title, const QString& version);

signals:
    void painted();
    void closed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void Finish();

    State state_ = Created;
    int close_after_ms_;
    QTimer timer_;
    QString version_;
};

}  // namespace kavio::shell
