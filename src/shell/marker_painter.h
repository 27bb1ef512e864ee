// Image markers on the thumbnail page: the marker set the current view record
// chooses is drawn over every picture whose caption meets a marker's
// condition (frames and crosses in the marker colour, bitmaps from the Markers
// folder or built-in icons), plus the printed and notes signs of the set.
#pragma once

#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <map>
#include <string>

#include "browse/image_list.h"
#include "collections/markers.h"

namespace kavio::core {
class IniStore;
class Session;
}  // namespace kavio::core

namespace kavio::shell {

class FolderBrowser;
class ThumbnailBrowsing;

class MarkerPainter {
public:
    explicit MarkerPainter(std::string work_folder) : work_folder_(std::move(work_folder)) {}

    // Reads Markers.ini (seeding it on first use).
    bool Load(core::IniStore& ini);
    collections::MarkerSets& sets() { return sets_; }

    // Draws the markers of set (1..5; 0 draws nothing) that apply to the entry
    // over the picture drawn at picture.
    void Draw(QPainter& p, const QRect& picture, const browse::ImageListEntry& entry, int set);

    // The built-in icons a marker names by number when it names no file.
    static constexpr int kBuiltInIcons = 8;
    static QIcon BuiltInIcon(int id);

    static void DrawFrame(QPainter& p, const QRect& area, QColor colour, int width);
    static void DrawCross(QPainter& p, const QRect& area, QColor colour, int width);

private:
    QImage Bitmap(const collections::ImageMarker& marker);

    std::string work_folder_;
    collections::MarkerSets sets_;
    std::map<std::string, QImage> bitmaps_;  // by file name, decoded once
};

// Draws the markers of the current view record on the thumbnail page.
MarkerPainter* AttachMarkers(ThumbnailBrowsing& thumbs, FolderBrowser& folders, core::Session& session);

}  // namespace kavio::shell
