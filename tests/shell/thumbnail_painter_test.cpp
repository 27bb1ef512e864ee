/*
 * Checks that the thumbnail painter shows a picture that fits its cell at its own size and shrinks
 * a larger one in proportion. Each row stores a solid red pixel buffer through the thumbnail
 * cache, paints the entry into a white 200 by 200 page and measures the red area that results.
 */
#include "shell/thumbnail_painter.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QPalette>

#include "imaging/open_image.h"
#include "shell_test_util.h"
#include "thumbcache/thumbnail_pixels.h"

namespace kavio::shell {
namespace {

// The bounding box of the pure red pixels of an image.
QRect RedBox(const QImage& image) {
    // A default QRect is null, and uniting it with a pixel rectangle yields that pixel, so the box
    // grows from the first red pixel and stays empty when there is none.
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            // The limits let a pixel count as red when it is slightly off full red with no green
            // or blue.
            if (qRed(c) > 240 && qGreen(c) < 15 && qBlue(c) < 15) box |= QRect(x, y, 1, 1);
        }
    return box;
}

TEST(ThumbnailPainterTest, PicturesSmallerThanTheirCellKeepTheirSize) {
    kavio::testing::App();
    struct Row {
        QSize picture;
        bool reduced;
    };
    const QSize cell(200, 200);
    // 40x30 and 150x100 fit in 200x200 and must come out unchanged, while 400x300 must end up
    // narrower than the cell and keep its 4:3 shape.
    for (const Row& row : {Row{{40, 30}, false}, Row{{150, 100}, false}, Row{{400, 300}, true}}) {
        imaging::ImagingEngine engine;
        thumbcache::Pixels px;
        px.width = row.picture.width();
        px.height = row.picture.height();
        px.channels = 3;
        // Rows are addressed by RowStride rather than by 3 times the width, so any padding at the
        // end of a row stays zero.
        px.rows.assign(imaging::RowStride(px.width, 3) * std::size_t(px.height), 0);
        for (int y = 0; y < px.height; ++y)
            for (int x = 0; x < px.width; ++x) px.rows[imaging::RowStride(px.width, 3) * y + 3 * x + 2] = 255;  // B,G,R
        browse::ImageListEntry entry;
        entry.path = "/pictures/red.jpg";
        entry.display_name = "red.jpg";
        entry.thumbnail = thumbcache::StorePixels(engine, px);
        // The test treats a negative result as a failure to store the pixels.
        ASSERT_GE(entry.thumbnail, 0);

        ThumbnailPainter painter(engine.table);
        QImage page(cell, QImage::Format_RGB32);
        page.fill(Qt::white);
        {
            QPainter p(&page);
            painter.Paint(p, QRect(QPoint(), cell), entry, CellLook{}, QPalette());
        }
        const QRect box = RedBox(page);
        if (!row.reduced) {
            EXPECT_EQ(box.size(), row.picture) << "never enlarged";
        } else {
            EXPECT_LT(box.width(), cell.width());
            // 4/3 is about 1.333, and the 0.05 tolerance allows for whole-pixel rounding of the
            // box edges.
            EXPECT_NEAR(double(box.width()) / box.height(), 4.0 / 3.0, 0.05) << "reduced in proportion";
        }
    }
}

}  // namespace
}  // namespace kavio::shell
