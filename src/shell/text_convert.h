// Text between the engine's std::string and Qt. Paths go through
// QFile::encodeName and decodeName (the locale's file name encoding). A name
// that is not valid in that encoding (an 8-bit name from an old archive) shows
// with replacement characters and does not come back byte for byte, so paths
// the engine already holds stay std::string and never make a trip through Qt.
// Texts to show (UI texts, captions prepared for display, names escaped by
// DisplayEscape) are UTF-8.
#pragma once

#include <QFile>
#include <QString>
#include <string>
#include <string_view>

namespace kavio::shell {

inline QString PathToQt(std::string_view path) {
    return QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size())));
}
inline std::string PathFromQt(const QString& path) { return QFile::encodeName(path).toStdString(); }

inline QString TextToQt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
inline std::string TextFromQt(const QString& text) { return text.toUtf8().toStdString(); }

}  // namespace kavio::shell
