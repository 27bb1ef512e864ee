/*
 * Opens editor windows for the main window and works through a queue of paths from edit-files
 * requests. The constructor tracks the thumbnail view's current entry and registers Edit Image
 * with a run step and an enabled check. Open and OpenPixels both go through Show. Show builds the
 * editor's context from the session and keeps the window only if the caller's load step succeeds.
 * It also watches the window's destruction, so the next queued path opens and editorFreed is
 * emitted once nothing more is open.
 */
#include "shell/editor_launcher.h"

#include "browse/browser.h"
#include "collections/albums.h"
#include "core/file_types.h"
#include "core/startup.h"
#include "platform/request_codes.h"
#include "shell/folder_browser.h"
#include "shell/main_window.h"
#include "shell/text_convert.h"
#include "shell/thumbnail_view.h"

namespace kavio::shell {

namespace {
constexpr int kEditImageCommand = 1019;  // IDM_EDITIMAGE
}

EditorLauncher::EditorLauncher(MainWindow& window, FolderBrowser& folders, core::Session& session)
    : QObject(&window), window_(window), folders_(folders), session_(session) {
    // The index is stored, not fetched later, and can outlive the list it came from, so both
    // lambdas below check it against the browser's current count.
    if (ThumbnailView* view = folders_.view())
        connect(view, &ThumbnailView::currentChanged, this, [this](int index) { current_entry_ = index; });
    window_.commands().Register(
        kEditImageCommand, this,
        [this] {
            browse::Browser* b = folders_.browser();
            if (b && current_entry_ >= 0 && current_entry_ < b->list().count()) Open(b->list()[current_entry_].path);
        },
        [this] {
            browse::Browser* b = folders_.browser();
            return b && current_entry_ >= 0 && current_entry_ < b->list().count();
        });
    connect(&window_, &MainWindow::requestReceived, this, [this](int code, int, const QStringList& strings) {
        if (code != platform::request::kEditFiles) return;
        for (const QString& s : strings) queue_.push_back(PathFromQt(s));
        // Deferred to the next event-loop turn so the request handler returns first; while an
        // editor is current, the queue waits for that window's destruction instead.
        if (!current_) QTimer::singleShot(0, this, [this] { OpenNextQueued(); });
    });
}

EditorWindow* EditorLauncher::Open(const std::string& path) {
    return Show([&](EditorWindow& editor) { return editor.Open(path); });
}

EditorWindow* EditorLauncher::OpenPixels(const uint8_t* rows, int32_t width, int32_t height, int channels,
                                         double resolution, const std::string& suggested_path) {
    return Show([&](EditorWindow& editor) {
        return editor.OpenPixels(rows, width, height, channels, resolution, suggested_path);
    });
}

EditorWindow* EditorLauncher::Show(const std::function<bool(EditorWindow&)>& load) {
    EditorWindow::Context context;
    context.ini = &session_.ini();
    context.texts = &session_.texts();
    context.work_folder = session_.paths().work_folder;
    context.shortcuts = ViewShortcuts(session_.configuration().record());
    // Gives an empty string on success and a readable reason otherwise; the album store is built
    // and loaded afresh on each call.
    context.add_to_album = [this](const std::string& album, const std::string& path) {
        collections::AlbumStore albums(collections::AlbumsFolderFor(session_.configuration().record().project_location,
                                                                    session_.paths().work_folder));
        if (!albums.LoadAlbums()) return albums.error();
        const int index = albums.Find(album);
        if (index < 0) return std::string("there is no such album");
        if (!albums.AddToAlbum(index, {{path, core::TypeFromPath(path)}})) return albums.error();
        return std::string();
    };
    context.quick_lists = &session_.quick_lists();
    if (session_.configuration().loaded()) context.configuration = &session_.configuration().record();
    auto* editor = new EditorWindow(context, &window_);
    editor->setWindowFlag(Qt::Window);
    // A window whose load fails is deleted later, never becomes current_ and gets no destroyed
    // hook, so the queue loop just moves on.
    if (!load(*editor)) {
        editor->deleteLater();
        return nullptr;
    }
    current_ = editor;
    // The next picture of a request opens when this one's window is gone;
    // when none is waiting, whoever holds pictures for the editor is told.
    connect(editor, &QObject::destroyed, this, [this] {
        // Deferred so that by the time it runs current_ no longer points at the closing window,
        // letting OpenNextQueued open the next path.
        QTimer::singleShot(0, this, [this] {
            OpenNextQueued();
            if (!current_) emit editorFreed();
        });
    });
    editor->show();
    return editor;
}

void EditorLauncher::OpenNextQueued() {
    // Loops because Open can fail and leave current_ null; failed paths are dropped until one
    // opens or the queue is empty.
    while (!current_ && !queue_.empty()) {
        const std::string next = queue_.front();
        queue_.pop_front();
        Open(next);
    }
}

EditorLauncher* AttachEditor(MainWindow& window, FolderBrowser& folders, core::Session& session) {
    return new EditorLauncher(window, folders, session);
}

}  // namespace kavio::shell
