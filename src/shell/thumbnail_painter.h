// Drawing of one thumbnail cell: the picture fitted and centred, its label
// from the thumbnail view template underneath, the priority mark, and icons
// for movies, sounds and files that cannot be shown.
#pragma once

#include <QImage>
#include <QPainter>
#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "browse/image_list.h"
#include "imaging/image_table.h"
#include "metadata/text_template.h"

namespace kavio::shell {

// A copy of a table image as a screen image (bottom-up rows flipped); null for a bad handle.
QImage ImageFromTable(imaging::ImageTable& table, imaging::ImageHandle handle);

// The priority of a caption (dataset 2:10) as 0..8, or -1 when none is set
// or the value does not start with such a digit.
int PriorityOf(const browse::EntryCaption& caption);
QColor PriorityColour(int priority);

struct CellLook {
    bool marked = false;
    bool current = false;
    bool show_priority = true;
    bool flash_off = false;  // the flashing top priority is in its dark phase
};

class ThumbnailPainter {
public:
    explicit ThumbnailPainter(imaging::ImageTable& table);

    // The label template file ("" draws the file name alone).
    void SetLabelTemplate(const std::string& path);
    // The text under a thumbnail: the file name, then the template's lines.
    QString Label(const browse::ImageListEntry& entry);

    // Paints the cell; the palette gives the marking and frame colours.
    void Paint(QPainter& p, const QRect& cell, const browse::ImageListEntry& entry, const CellLook& look,
               const QPalette& palette);

    // Drawn over each fitted picture (image markers); picture is where it was drawn.
    std::function<void(QPainter& p, const QRect& picture, const browse::ImageListEntry& entry)> overlay;

    // The part of a cell the picture is fitted into, for a label of that many lines.
    static QRect PictureArea(const QRect& cell, int label_height);
    // Where the entry's label is drawn in the cell with this font.
    QRect LabelArea(const QRect& cell, const browse::ImageListEntry& entry, const QFontMetrics& fm);

private:
    QImage CachedImage(imaging::ImageHandle handle);

    imaging::ImageTable& table_;
    std::optional<metadata::TemplateFile> label_template_;
};

}  // namespace kavio::shell
