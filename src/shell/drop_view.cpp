/*
 * Lists pictures by file name and turns a selection into drag data. startDrag collects the full
 * paths of the selected items. MakeDragData asks build_drop for the first path's record, and
 * MakeDropMimeData packs the file URLs together with that record. After a direct drop that its
 * target accepts, dropped reports the first path.
 */
#include "shell/drop_view.h"

#include <QDrag>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

#include "core/file_names.h"
#include "core/ui_texts.h"
#include "output/drop_record.h"
#include "shell/text_convert.h"

namespace kavio::shell {

namespace {
// The full path sits in a role past Qt's own roles; the shown text is only the file name, so
// startDrag reads the path from here.
constexpr int kPathRole = Qt::UserRole + 1;
}

DropView::DropView(const core::UiTexts& texts, QWidget* parent) : QListWidget(parent) {
    setObjectName(QStringLiteral("dropView"));
    const std::string& title = texts.UiText("IDS_DROPVIEW");
    // An empty UI text falls back to "Drop view" as the title.
    setWindowTitle(TextToQt(title.empty() ? std::string("Drop view") : title));
    setWindowFlag(Qt::Tool, true);
    setViewMode(QListView::ListMode);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    resize(320, 360);
}

void DropView::Reload(const std::vector<std::string>& paths) {
    // The old items are cleared first; new items are created with this list as their owner.
    clear();
    for (const std::string& p : paths) {
        auto* item = new QListWidgetItem(PathToQt(core::FileNameOf(p)), this);
        item->setData(kPathRole, PathToQt(p));
        item->setToolTip(PathToQt(p));
    }
}

QMimeData* MakeDropMimeData(const std::vector<std::string>& paths, const std::string& record, bool direct) {
    auto* data = new QMimeData;
    QList<QUrl> urls;
    // URLs are capped at kMaxDragFiles, so 1200 selected paths give the first 1000.
    for (std::size_t i = 0; i < paths.size() && i < static_cast<std::size_t>(DropView::kMaxDragFiles); ++i)
        urls << QUrl::fromLocalFile(PathToQt(paths[i]));
    data->setUrls(urls);
    // A record of any other size, including the empty one when build_drop is missing or fails,
    // leaves only the URLs and writes no drop file.
    if (record.size() != output::kDropRecordSize) return data;
    data->setData(
        QString::fromLatin1(output::kDropRecordMimeType.data(), static_cast<int>(output::kDropRecordMimeType.size())),
        QByteArray(record.data(), static_cast<int>(record.size())));
    // Only non-direct drags write the drop file, and only when DropFolder yields a folder.
    if (!direct)
        if (std::optional<std::string> folder = output::DropFolder())
            output::WriteDropFile(core::JoinPath(*folder, output::kDropFileName), record);
    return data;
}

QMimeData* DropView::MakeDragData(const std::vector<std::string>& paths, std::string* first_record) {
    // A missing direct callback counts as a non-direct drop.
    const bool is_direct = direct && direct();
    const std::string record = paths.empty() || !build_drop ? std::string() : build_drop(paths.front(), is_direct);
    // first_record is set only for a full-size record; otherwise the caller's string is left as it
    // was.
    if (first_record && record.size() == output::kDropRecordSize) *first_record = record;
    return MakeDropMimeData(paths, record, is_direct);
}

void DropView::startDrag(Qt::DropActions) {
    std::vector<std::string> paths;
    for (QListWidgetItem* item : selectedItems()) paths.push_back(PathFromQt(item->data(kPathRole).toString()));
    if (paths.empty()) return;
    const bool is_direct = direct && direct();
    auto* drag = new QDrag(this);
    drag->setMimeData(MakeDragData(paths));
    // exec blocks until the drop ends and offers copy or link, with copy as the default; dropped
    // fires only for a direct drop that was not ignored.
    const Qt::DropAction action = drag->exec(Qt::CopyAction | Qt::LinkAction, Qt::CopyAction);
    if (action != Qt::IgnoreAction && is_direct && dropped) dropped(paths.front());
}

}  // namespace kavio::shell
