#include "shell/app.h"

#include <unistd.h>

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QStandardPaths>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>

#include "core/error_text.h"
#include "core/ini_store.h"
#include "core/startup.h"
#include "platform/instance_channel.h"
#include "shell/channel_notifier.h"
#include "shell/dialog_size_sheet.h"
#include "shell/album_commands.h"
#include "shell/app_font.h"
#include "shell/preferences_dialog.h"
#include "shell/user_dialogs.h"
#include "shell/caption_editing.h"
#include "shell/text_exchange_dialogs.h"
#include "shell/file_ops_commands.h"
#include "shell/print_dialog.h"
#include "shell/rotate_commands.h"
#include "shell/crop_tool.h"
#include "shell/quick_save.h"
#include "shell/shortcut_dialogs.h"
#include "shell/folder_browser.h"
#include "shell/low_memory.h"
#include "shell/main_window.h"
#include "shell/offline_commands.h"
#include "shell/marker_painter.h"
#include "shell/markers_dialog.h"
#include "shell/search_commands.h"
#include "shell/slide_show_commands.h"
#include "shell/signal_watcher.h"
#include "shell/splash_window.h"
#include "shell/text_convert.h"
#include "shell/thumbnail_browsing.h"
#include "shell/scan_commands.h"
#include "shell/upload_commands.h"
#include "shell/window_grab.h"
#include "shell/editor_launcher.h"

namespace kavio::shell {

namespace {

int EnvInt(const char* name, int def) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return def;
    char* end = nullptr;
    long n = std::strtol(v, &end, 10);
    return (end == v || n < 0 || n > 600000) ? def : static_cast<int>(n);
}

bool EnvFlag(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && v[0] == '1';
}

std::string CurrentDir() {
    std::string buf(4096, '\0');
    if (::getcwd(buf.data(), buf.size()) == nullptr) return {};
    buf.resize(std::char_traits<char>::length(buf.c_str()));
    return buf;
}

// Pumps events until done() holds or the limit passes (a splash that is never
// exposed must not stop the start).
template <typename Pred>
void PumpUntil(Pred done, int limit_ms) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < limit_ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The media library for movies is chosen by a later subsystem; until then the
// check passes.
bool MediaLayerAvailable() { return true; }

// Hands the argument to the running instance; true when one answered.
bool HandToRunningInstance(const std::string& argument, const std::string& launch_dir) {
    platform::InstanceClient client;
    if (!client.Probe()) return false;
    // Without an argument the request only brings the running window forward.
    platform::InstanceRequest request;
    request.code = platform::request::kOpenPath;
    request.bytes = platform::PackStrings({core::ForwardedArgument(argument, launch_dir)}, false);
    client.Send(request);
    return true;
}

}  // namespace

int RunKavio(int argc, char** argv) {
    QElapsedTimer since_launch;
    since_launch.start();
    const std::string launch_dir = CurrentDir();
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("kavio"));
    app.setQuitOnLastWindowClosed(false);  // the main window's close runs the shutdown
    // argv's own bytes: a path that is not valid in the locale's encoding still names its file.
    const std::vector<std::string> args(argv, argv + argc);
    std::string grab_error;
    const std::optional<GrabRequest> grab = ParseGrabArguments(args, &grab_error);
    if (grab && grab->output.empty()) {
        std::fprintf(stderr,
                     "kavio --grab: %s\nusage: kavio --grab OUT.png [--edit | --preview [--actual]] [FILE|FOLDER]\n",
                     grab_error.c_str());
        return 2;
    }
    // A grab is a private instance: it neither forwards to nor answers as the running one.
    const std::string argument = !grab && args.size() > 1 ? args[1] : std::string();

    if (!grab && HandToRunningInstance(argument, launch_dir)) return 0;

    // Bind the channel at once, so a second start during the splash finds us.
    platform::InstanceServer server;
    std::string channel_error;
    if (!grab && !server.Listen({}, &channel_error)) {
        if (HandToRunningInstance(argument, launch_dir)) return 0;
        std::fprintf(stderr, "kavio: instance channel unavailable (%s)\n", channel_error.c_str());
    }
    std::deque<platform::InstanceRequest> early;  // requests before the main window exists
    MainWindow* window = nullptr;
    server.SetHandler([&](const platform::InstanceRequest& r) -> std::int32_t {
        if (window != nullptr) return window->HandleRequest(r);
        early.push_back(r);
        return 1;
    });
    ChannelNotifier channel(server);

    core::Session session(PathFromQt(QCoreApplication::applicationFilePath()), launch_dir, argument);
    session.hooks.media_layer_ok = MediaLayerAvailable;
    if (!session.Prepare()) {
        QMessageBox::critical(nullptr, QStringLiteral("Kavio"),
                              TextToQt(session.texts().UiText("IDS_QUICKTIMEMESSAGE")));
        return 0;
    }

    const QFont system_font = QApplication::font();
    core::LogicalFont font;
    font.face = TextFromQt(system_font.family());
    session.LoadAppFont(font, std::max(0, system_font.pointSize()));
    ApplyAppFont(session.app_font());

    bool terminate = false;
    SignalWatcher signal_watcher;
    QObject::connect(&signal_watcher, &SignalWatcher::terminationRequested, [&](int) {
        terminate = true;
        if (window != nullptr) window->close();
    });

    // A grab has no one to greet: its splash closes at once.
    SplashWindow splash(QSize(568, 380), grab ? 1 : std::max(1, EnvInt("KAVIO_SPLASH_MS", 3000)));
    splash.ShowCentred();
    PumpUntil([&] { return splash.state() != SplashWindow::Created || terminate; }, 2000);

    session.LoadSettings();
    if (session.existing_installation())
        PumpUntil([&] { return splash.state() == SplashWindow::Closed || terminate; }, 600000);

    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen != nullptr ? screen->geometry() : QRect(0, 0, 1024, 768);
    const core::WindowPlacement placement = session.Placement(area.width(), area.height());

    auto main_window = std::make_unique<MainWindow>(session);
    window = main_window.get();
    window->splash_closed = [&splash] { return splash.state() == SplashWindow::Closed; };
    // The settings were read before the window existed; its field table reads IPTC.INI now.
    window->caption_fields().Load();
    // The thumbnail pages of the selected folder, their thumbnails and the preview windows.
    FolderBrowser* folders = AttachFolderBrowser(*window, session);
    ThumbnailBrowsing* thumbs = AttachThumbnails(*window, *folders, session);
    CaptionEditing* captions = AttachCaptionEditing(*window, *folders, session);
    AttachTextExchange(*window, *folders, session);
    AttachSearch(*window, *folders, session);
    AttachPrinting(*window, *folders, session);
    FileOperations* file_ops = AttachFileOperations(*window, *folders, *thumbs, session);
    EditorLauncher* editors = AttachEditor(*window, *folders, session);
    MarkerPainter* markers = AttachMarkers(*thumbs, *folders, session);
    AttachSlideShow(*window, *folders, session);
    AttachUpload(*window, *folders, session);
    AttachScanning(*window, *folders, editors, session);
    AttachRotation(*window, *folders, *thumbs, session);
    AttachCropping(*window, *folders, *thumbs, session);
    AttachQuickSave(*window, *folders, *thumbs, session);
    AttachShortcuts(*window, *folders, *thumbs, session);
    InstallLowMemoryQuestion(thumbs->engine().memory, window);
    AlbumCommands* albums = AttachAlbums(*window, *folders, session, captions);
    file_ops->files_moved = [albums](const std::vector<collections::MovedFile>& moves) { albums->FollowMoves(moves); };
    AttachOffline(*window, *folders, session)->ServePreviews(thumbs->previews());
    AttachMarkersSetup(*window, *markers, *folders, session);
    AttachPreferences(*window, *thumbs, session);
    AttachAppFont(*window, session);
    AttachUsers(*window, session);
    window->ApplyPlacement(placement);

    std::array<std::string, 7> folder_names;
    for (std::size_t i = 0; i < folder_names.size(); ++i)
        folder_names[i] = session.texts().UiText("IDS_ONDOFOLDER" + std::to_string(i + 1));
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // The camera vendor's viewer is a Windows program, so it is never registered here.
    session.configuration().ApplyCameraFolderDefaults(
        pictures.isEmpty() ? session.paths().work_folder + "/My Pictures" : PathFromQt(pictures), false, folder_names);
    window->RefreshPanels();
    window->RebuildMenus();
    session.ini().FlushIniFile();
    // Settings files that exist but could not be read are left alone; the user must know.
    for (const Error& warning : session.ini().TakeWarnings())
        QMessageBox::warning(window, QStringLiteral("Kavio"),
                             QString::fromLocal8Bit(core::ErrorText(warning, &session.texts()).c_str()));

    PumpUntil([&] { return splash.state() == SplashWindow::Closed || terminate; }, 600000);
    window->UpdateTitle();
    if (placement.maximise && !grab) window->showMaximized();
    else window->show();
    if (EnvFlag("KAVIO_REPORT_SHOWN"))
        std::fprintf(stderr, "kavio: main window shown after %lld ms (at %lld ms since the epoch)\n",
                     static_cast<long long>(since_launch.elapsed()),
                     static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
    // Qt scales dialogs itself, so a stored scale needs no further work here.
    // The sheet is offered once: leaving the scale at 0.0 is an answer too.
    const std::string& work = session.paths().work_folder;
    if (!session.app_font().DialogScaleSet() && !DialogSizeSheet::WasShown(session.ini(), work) &&
        !EnvFlag("KAVIO_EXIT_WHEN_SHOWN") && !grab) {
        DialogSizeSheet::MarkShown(session.ini(), work);
        auto* sheet = new DialogSizeSheet(session.ini(), session.texts(), work, window);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->open();
    }

    if (!session.forward_argument().empty()) {
        platform::InstanceRequest own;
        own.code = platform::request::kOpenPath;
        own.bytes = platform::PackStrings({session.forward_argument()}, false);
        early.push_back(own);
    }
    while (!early.empty()) {
        window->HandleRequest(early.front());
        early.pop_front();
    }
    session.FinishStartup();

    WindowGrabber* grabber = nullptr;
    if (grab) {
        grabber = new WindowGrabber(*grab, *window, *folders, *thumbs);
        grabber->open_editor = [editors](const std::string& path) -> QWidget* { return editors->Open(path); };
        grabber->Start();
    }
    if (terminate || EnvFlag("KAVIO_EXIT_WHEN_SHOWN")) QTimer::singleShot(0, window, &QWidget::close);
    const int code = app.exec();
    if (grabber != nullptr) {
        // A grab leaves the settings of the running instance as they are.
        const int grabbed = terminate ? 1 : grabber->exit_code();
        main_window.reset();
        window = nullptr;
        session.Release();
        return grabbed;
    }

    // Every file is saved before the windows go, so a fault while tearing
    // them down cannot cost the user's settings.
    window->SaveLastView();
    const bool saved = session.Shutdown(window->final_rect());
    if (!saved) std::fprintf(stderr, "kavio: some settings could not be saved\n");
    server.Close();
    main_window.reset();
    window = nullptr;
    session.Release();
    return code;
}

}  // namespace kavio::shell
