// The Drag & Drop View: a small window with the marked pictures, from which
// they are dragged into the page-layout program (or any program taking
// files). A drag carries the files as text/uri-list and the drop record of the
// first one under its own MIME type; KVDROP.DAT is written beside it.
#pragma once

#include <QListWidget>
#include <functional>
#include <string>
#include <vector>

namespace kavio::core {
class UiTexts;
}  // namespace kavio::core

namespace kavio::shell {

// The data a drag of these paths carries: the files (at most
// DropView::kMaxDragFiles) as text/uri-list and, when `record` is a whole drop
// record, the record under its own MIME type; a file drag (not direct) also
// leaves the record in KVDROP.DAT for an extension that reads the file.
QMimeData* MakeDropMimeData(const std::vector<std::string>& paths, const std::string& record, bool direct);

class DropView : public QListWidget {
    Q_OBJECT
public:
    static constexpr int kMaxDragFiles = 1000;

    DropView(const core::UiTexts& texts, QWidget* parent = nullptr);
    void Reload(const std::vector<std::string>& paths);

    // The 6252-byte record of a picture ("" when it cannot be built); direct
    // for a drop into the layout program's window.
    std::function<std::string(const std::string& path, bool direct)> build_drop;
    // Whether the current folder drops directly into the layout program.
    std::function<bool()> direct;
    // A direct drop was taken by its target (adds the history line).
    std::function<void(const std::string& path)> dropped;

    // The data a drag of these paths carries; the drop file is written on the way.
    QMimeData* MakeDragData(const std::vector<std::string>& paths, std::string* first_record = nullptr);

protected:
    void startDrag(Qt::DropActions supported) override;
};

}  // namespace kavio::shell
