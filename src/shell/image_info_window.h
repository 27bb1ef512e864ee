// The image information window (Ctrl+I, Alt+Return): the file's facts and its
// event history on the first page, the camera information on the second.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <string>

#include "browse/image_list.h"
#include "core/ui_texts.h"

class QTabWidget;

namespace kavio::shell {

class ImageInfoWindow : public QDialog {
    Q_OBJECT
public:
    enum Page { kFilePage = 0, kCameraPage = 1 };

    ImageInfoWindow(const core::UiTexts& texts, const browse::ImageListEntry& entry, QWidget* parent = nullptr);

    QTabWidget* pages() const { return pages_; }
    // The camera information as shown (UTF-8 lines).
    const QString& camera_text() const { return camera_text_; }
    // The history lines as shown, oldest first.
    const QStringList& history() const { return history_; }

private:
    QTabWidget* pages_ = nullptr;
    QString camera_text_;
    QStringList history_;
};

}  // namespace kavio::shell
