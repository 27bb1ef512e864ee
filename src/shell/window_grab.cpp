/*
 * Runs the --grab mode. ParseGrabArguments turns the command line into a GrabRequest. Start
 * resizes the main window, opens the target's folder and starts a 50 ms poll. For a picture it
 * then makes that picture current and may open the editor or the preview. Each poll tick, Check
 * asks Idle whether the window to grab has finished loading, and calls Finish once it has or the
 * time runs out. Finish saves the grab as a PNG, sets the exit code and closes the main window.
 */
#include "shell/window_grab.h"

#include <QPixmap>
#include <cstdio>
#include <filesystem>

#include "browse/browser.h"
#include "platform/instance_channel.h"
#include "shell/folder_browser.h"
#include "shell/main_window.h"
#include "shell/text_convert.h"
#include "shell/thumbnail_browsing.h"
#include "shell/thumbnail_view.h"

namespace kavio::shell {

namespace {

constexpr int kPollMs = 50;

// Made absolute before start-up changes the current folder to the working folder.
std::string Absolute(const std::string& path) {
    // On failure the path is kept as given; otherwise a relative "shots/../a.png" becomes
    // "<current folder>/a.png", resolved now rather than after the folder change.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
}

}  // namespace

std::optional<GrabRequest> ParseGrabArguments(const std::vector<std::string>& args, std::string* error) {
    // Only a second argument of exactly "--grab" selects this mode, so "kavio pic.jpg --grab" is
    // an ordinary start.
    if (args.size() < 2 || args[1] != "--grab") return std::nullopt;
    GrabRequest request;
    auto fail = [&](const char* why) {
        if (error) *error = why;
        // A failure still returns a request, with an empty output, so the caller can tell a
        // malformed grab apart from no grab at all.
        return std::optional<GrabRequest>(GrabRequest{});
    };
    std::size_t i = 2;
    if (i >= args.size() || args[i].empty() || args[i].starts_with("--"))
        return fail("--grab needs the PNG file to write");
    request.output = Absolute(args[i++]);
    // "--edit" and "--preview" exclude each other, and "--actual" is only read right after
    // "--preview". For example, "--grab out.png --preview --actual a.jpg" gives preview and actual
    // with the target a.jpg.
    if (i < args.size() && args[i] == "--edit") {
        request.edit = true;
        ++i;
    } else if (i < args.size() && args[i] == "--preview") {
        request.preview = true;
        ++i;
        if (i < args.size() && args[i] == "--actual") {
            request.actual = true;
            ++i;
        }
    }
    if (i < args.size()) request.target = Absolute(args[i++]);
    // Any argument after the target fails the parse instead of being ignored.
    if (i < args.size()) return fail("--grab takes one FILE or FOLDER");
    std::error_code ec;
    if (!request.target.empty() && !std::filesystem::exists(request.target, ec))
        return fail("the FILE or FOLDER does not exist");
    if (request.edit && (request.target.empty() || std::filesystem::is_directory(request.target, ec)))
        return fail("--edit needs a picture file");
    if (request.preview && (request.target.empty() || std::filesystem::is_directory(request.target, ec)))
        return fail("--preview needs a picture file");
    return request;
}

WindowGrabber::WindowGrabber(GrabRequest request, MainWindow& window, FolderBrowser& folders, ThumbnailBrowsing& thumbs)
    : QObject(&window), request_(std::move(request)), window_(window), folders_(folders), thumbs_(thumbs) {
    poll_.setInterval(kPollMs);
    connect(&poll_, &QTimer::timeout, this, &WindowGrabber::Check);
}

void WindowGrabber::Start() {
    window_.resize(GrabRequest::kWindowSize);
    // A private instance only looks: the pictures are not written, and the
    // offscreen window counts as active so the page loads.
    thumbs_.loader().allow_store = false;
    // Rendering depends on the loader seeing an active window; an offscreen window would otherwise
    // never load its page.
    thumbs_.loader().is_active = [] { return true; };
    // By default the main window is grabbed; the listRead handler below may switch this to an
    // editor or preview.
    shown_ = &window_;
    if (!request_.target.empty()) {
        const std::filesystem::path target(request_.target);
        std::error_code ec;
        const bool is_folder = std::filesystem::is_directory(target, ec);
        const std::string folder = is_folder ? request_.target : target.parent_path().string();
        platform::InstanceRequest open;
        open.code = platform::request::kOpenPath;
        open.bytes = platform::PackStrings({folder}, false);
        // The folder is opened through the same request handling an instance request goes through;
        // for a file this is its parent folder.
        window_.HandleRequest(open);
        if (!is_folder) {
            // The picture becomes current once its folder is read; with --edit its preview opens.
            connect(
                &folders_, &FolderBrowser::listRead, this,
                [this] {
                    browse::Browser* b = folders_.browser();
                    const int index = b ? b->FindEntry(request_.target) : -1;
                    if (index < 0) return Finish("the picture is not shown in its folder");
                    if (ThumbnailView* view = folders_.view()) view->MakeCurrent(index);
                    // When --edit is set but no open_editor is installed, the next branch runs and
                    // the preview is grabbed instead.
                    if (request_.edit && open_editor) {
                        QWidget* editor = open_editor(request_.target);
                        if (editor == nullptr) return Finish("the picture cannot be edited");
                        editor->resize(GrabRequest::kWindowSize);
                        shown_ = editor;
                    } else if (request_.edit || request_.preview) {
                        PreviewWindow* preview = thumbs_.OpenPreview(index);
                        if (preview == nullptr) return Finish("the picture cannot be shown");
                        if (request_.actual) preview->ShowActualSize(true);
                        shown_ = preview;
                    }
                },
                Qt::SingleShotConnection);
        }
    }
    poll_.start();
}

bool WindowGrabber::Idle() const {
    // The checks are ordered from cheapest to most expensive. Only the thumbnails of the visible
    // page, bounded by the list's length, must be loaded.
    if (!shown_ || !shown_->isVisible()) return false;
    browse::Browser* b = folders_.browser();
    if (!request_.target.empty() && (b == nullptr || b->reading())) return false;
    if (thumbs_.loader().pending() > 0) return false;
    if (auto* preview = qobject_cast<PreviewWindow*>(shown_.data()); preview && preview->decoding()) return false;
    ThumbnailView* view = folders_.view();
    // Without a browser or view there is no page to wait for, so the window counts as idle once it
    // is visible and no load is pending.
    if (b == nullptr || view == nullptr) return true;
    const browse::PageLayout page = view->Page();
    for (int i = page.first; i < page.end && i < b->list().count(); ++i)
        if (ThumbnailLoader::Needs(b->list()[i])) return false;
    return true;
}

void WindowGrabber::Check() {
    // The time is counted in poll steps, so 60000 ms at 50 ms per tick gives up after 1200 checks.
    waited_ms_ += kPollMs;
    if (Idle()) return Finish({});
    if (waited_ms_ >= kTimeoutMs) return Finish("the window did not become idle in time");
    // The page loads what it painted last; a paint asks for the rest.
    if (thumbs_.loader().pending() == 0 && folders_.view()) folders_.view()->update();
}

void WindowGrabber::Finish(const std::string& failure) {
    // Stopping the timer first keeps later ticks from calling Finish again.
    poll_.stop();
    std::string why = failure;
    if (why.empty()) {
        const QPixmap picture = shown_->grab();
        if (picture.isNull()) {
            why = "the window could not be drawn";
        } else if (!picture.save(PathToQt(request_.output), "PNG")) {
            why = "cannot write " + request_.output;
        }
    }
    if (!why.empty()) std::fprintf(stderr, "kavio --grab: %s\n", why.c_str());
    // The exit code is 0 only when the grab was drawn and saved. A failure passed in, a null
    // pixmap or a failed write all give 1.
    exit_code_ = why.empty() ? 0 : 1;
    window_.close();
}

}  // namespace kavio::shell
