// Slide show reaction time: COUNT pictures of W x H (24 megapixels by default)
// in a 1920 x 1080 show; after each picture is on screen and the next one has
// been decoded ahead, the time from the key to the painted next picture. For
// contrast, the same key when the next picture was not decoded ahead.
//   kavio-bench-slide-show FOLDER [COUNT] [W] [H]
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/ini_store.h"
#include "core/ui_texts.h"
#include "imaging/image_table.h"
#include "imaging/jpeg_codec.h"
#include "shell/slide_show_window.h"

namespace {

// Keeps a file that already exists, so a rerun on the same folder skips the encode. Otherwise
// fills rows padded to RowStride(w, 3) with a gradient whose third byte depends on seed, so each
// slide differs, and returns whether SaveJpeg succeeded.
bool WritePicture(const std::string& path, int w, int h, int seed) {
    if (std::filesystem::exists(path)) return true;
    const std::size_t stride = kavio::imaging::RowStride(w, 3);
    std::vector<std::uint8_t> rows(stride * static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = &rows[stride * std::size_t(y) + 3 * std::size_t(x)];
            // Each value stays under 255: with w = 6000, x = 5999 gives 5999 * 255 / 6000 = 254.
            // The third byte wraps modulo 256.
            p[0] = std::uint8_t(x * 255 / w), p[1] = std::uint8_t(y * 255 / h),
            p[2] = std::uint8_t(seed * 60 + (x ^ y));
        }
    return kavio::imaging::SaveJpeg(path, rows.data(), w, h, 3, 300, 90, {});
}

// Keeps the Qt event loop running, at most 5 ms per pass, until done() holds. There is no timeout,
// so a condition that never turns true hangs the bench.
void Wait(const std::function<bool()>& done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Takes the upper middle for an even count ({1, 2, 3, 4} gives 3) and returns 0 when empty.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: kavio-bench-slide-show FOLDER [COUNT] [W] [H]\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::string folder = argv[1];
    // At least two pictures, so there is at least one key press; a non-number gives 0 and so 2.
    const int count = argc > 2 ? std::max(2, std::atoi(argv[2])) : 4;
    const int w = argc > 3 ? std::atoi(argv[3]) : 6000;
    const int h = argc > 4 ? std::atoi(argv[4]) : 4000;
    std::filesystem::create_directories(folder);
    std::vector<kavio::shell::SlideShowItem> items;
    for (int i = 0; i < count; ++i) {
        const std::string path = folder + "/slide" + std::to_string(i) + ".jpg";
        if (!WritePicture(path, w, h, i)) return 1;
        items.push_back({path, "slide" + std::to_string(i) + ".jpg", i, false});
    }
    kavio::core::IniStore ini;
    kavio::core::UiTexts texts;
    texts.LoadUiTexts(ini, folder + "/KAVIO.INI");
    kavio::output::SlideShowOptions options;
    options.timer = false;

    // Makes a new window per run, started and waited on until its first picture is ready before
    // any key is timed.
    auto run = [&](bool preload) {
        kavio::shell::SlideShowWindow show(items, {10, false}, options, texts, "");
        show.resize(1920, 1080);
        show.Start(false);
        Wait([&] { return show.current_ready(); });
        std::vector<double> times;
        for (int i = 0; i + 1 < count; ++i) {
            // With preload, the key waits until picture i + 1 is prepared; without it, the key
            // follows as soon as the previous picture is ready.
            if (preload) Wait([&] { return show.prepared(i + 1); });
            QKeyEvent key(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
            QElapsedTimer clock;
            clock.start();
            // sendEvent delivers the key at once. The timed span then includes waiting for the new
            // picture and a forced repaint, so it runs from key to painted picture.
            QCoreApplication::sendEvent(&show, &key);
            Wait([&] { return show.current_ready(); });
            show.repaint();
            times.push_back(clock.nsecsElapsed() / 1e6);
        }
        return times;
    };
    const std::vector<double> ahead = run(true);
    std::printf("slide show %dx%d in 1920x1080, next picture decoded ahead: median %.1f ms, worst %.1f ms (%zu keys)\n",
                w, h, Median(ahead), *std::max_element(ahead.begin(), ahead.end()), ahead.size());
    const std::vector<double> cold = run(false);
    std::printf("slide show %dx%d in 1920x1080, key pressed at once (no time to decode ahead): median %.1f ms\n", w, h,
                Median(cold));
    return 0;
}
