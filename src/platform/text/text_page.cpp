/*
 * Decodes the bytes to a QString, has QPainter draw it black on a white B,G,R QImage inside the
 * margins, and copies each row into the caller's buffer.
 */
#include "platform/text/text_page.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QStringDecoder>

#include <cstring>

namespace kavio::platform {

// Strict UTF-8 comes first. Any error falls back to Windows-1252 when Qt offers that codec, and
// otherwise to Latin-1, so every byte decodes to something.
static QString DecodeText(std::string_view text) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString s = utf8.decode(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    if (!utf8.hasError()) return s;
    QStringDecoder cp1252("windows-1252");
    if (cp1252.isValid()) return cp1252.decode(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

bool DrawTextPage(std::string_view text, int width, int height, int margin, uint8_t* bgr_rows, std::size_t stride) {
    if (!QGuiApplication::instance() || width <= 2 * margin || height <= 2 * margin || !bgr_rows ||
        stride < static_cast<std::size_t>(width) * 3)
        return false;
    QImage page(width, height, QImage::Format_BGR888);
    page.fill(Qt::white);
    {
        // The painter must end, at the closing brace, before the rows are read.
        QPainter p(&page);
        p.setPen(Qt::black);
        p.drawText(QRect(margin, margin, width - 2 * margin, height - 2 * margin),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap | Qt::TextExpandTabs, DecodeText(text));
    }
    // QImage pads each scan line to four bytes, so only width*3 bytes are copied. For example,
    // width 101 copies 303 bytes of a 304-byte line.
    for (int y = 0; y < height; ++y)
        std::memcpy(bgr_rows + stride * static_cast<std::size_t>(y), page.constScanLine(y),
                    static_cast<std::size_t>(width) * 3);
    return true;
}

}  // namespace kavio::platform
