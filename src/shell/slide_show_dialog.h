// The slide show's options dialog: delay, timer, loop, the display options,
// "Do not show this dialog again this session", and "Save as Movie".
#pragma once

#include <QDialog>

#include "output/slide_show.h"

class QCheckBox;
class QSpinBox;

namespace kavio::shell {

class SlideShowDialog : public QDialog {
    Q_OBJECT
public:
    // Result codes besides Accepted (start) and Rejected.
    static constexpr int kSaveAsMovie = 2;

    SlideShowDialog(const output::SlideShowSettings& settings, const output::SlideShowOptions& options,
                    bool skip_next_time, QWidget* parent = nullptr);

    output::SlideShowSettings settings() const;
    output::SlideShowOptions options() const;
    bool skip_next_time() const;

    QSpinBox* delay_box() const { return delay_; }

private:
    QSpinBox* delay_;
    QCheckBox* timer_;
    QCheckBox* loop_;
    QCheckBox* skip_;
    QCheckBox* name_;
    QCheckBox* text_;
    QCheckBox* resize_;
};

}  // namespace kavio::shell
