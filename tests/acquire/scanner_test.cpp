#include "acquire/scanner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sane_test_env.h"

namespace kavio::acquire {
namespace {

using Options = std::vector<std::pair<std::string, std::string>>;
using kavio::testing::RunCommand;

std::string ScanimageArgs(const Options& options) {
    std::string args;
    for (const auto& [name, value] : options) args += " --" + name + "='" + value + "'";
    return args;
}

class ScannerTest : public ::testing::Test {
protected:
    testing::SaneTestEnvironment env_;
    Scanner scanner_;

    void OpenWith(const Options& options) {
        ASSERT_TRUE(scanner_.Open("test:0").ok());
        for (const auto& [name, value] : options) {
            const ScanOutcome r = scanner_.SetOption(name, value);
            ASSERT_TRUE(r.ok()) << name << "=" << value << ": " << r.message;
        }
    }
    std::vector<ScannedPage> ScanAll(ScanOutcome* outcome) {
        std::vector<ScannedPage> pages;
        *outcome = scanner_.Acquire([&](ScannedPage& page) {
            pages.push_back(std::move(page));
            return true;
        });
        return pages;
    }
};

TEST_F(ScannerTest, DeviceListMatchesScanimage) {
    std::vector<ScanDevice> devices;
    ASSERT_TRUE(scanner_.ListDevices(&devices).ok());
    ASSERT_FALSE(devices.empty());
    std::string ours;
    for (const ScanDevice& d : devices)
        ours += "device `" + d.name + "' is a " + d.vendor + " " + d.model + " " + d.type + "\n";
    const auto r = RunCommand("scanimage -L 2>/dev/null");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(ours, r.out);
}

// Each kind of transfer the test device can send, checked pixel for pixel
// against scanimage with the same options.
TEST_F(ScannerTest, PagesMatchScanimagePixelForPixel) {
    const std::vector<std::pair<const char*, Options>> cases = {
        {"gray 8", {{"mode", "Gray"}, {"depth", "8"}}},
        {"colour 8", {{"mode", "Color"}, {"depth", "8"}}},
        {"line-art", {{"mode", "Gray"}, {"depth", "1"}}},
        {"gray 16", {{"mode", "Gray"}, {"depth", "16"}}},
        {"colour 16", {{"mode", "Color"}, {"depth", "16"}}},
        {"three-pass", {{"mode", "Color"}, {"depth", "8"}, {"three-pass", "yes"}, {"three-pass-order", "GBR"}}},
        {"hand scanner", {{"mode", "Color"}, {"depth", "8"}, {"hand-scanner", "yes"}}},
    };
    for (const auto& [label, base] : cases) {
        SCOPED_TRACE(label);
        Options options = base;
        options.insert(options.end(), {{"resolution", "37"}, {"test-picture", "Color pattern"}});
        scanner_.Close();
        OpenWith(options);
        const auto r = RunCommand("scanimage -d test:0 --format=pnm" + ScanimageArgs(options) + " 2>/dev/null");
        ASSERT_EQ(r.status, 0);
        ScannedPage expected;
        ASSERT_TRUE(testing::ReadPnm(r.out, &expected));
        // The second scan reuses what the first left behind in the session.
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            ScanOutcome outcome;
            std::vector<ScannedPage> pages = ScanAll(&outcome);
            ASSERT_EQ(outcome.status, ScanStatus::Ok) << outcome.message;
            ASSERT_EQ(pages.size(), 1u);
            EXPECT_DOUBLE_EQ(pages[0].resolution, 37.0);
            EXPECT_EQ(pages[0].width, expected.width);
            EXPECT_EQ(pages[0].height, expected.height);
            EXPECT_EQ(pages[0].channels, expected.channels);
            EXPECT_TRUE(pages[0].rows == expected.rows);
        }
    }
}

TEST_F(ScannerTest, DocumentFeederGivesEveryPageThenEndsQuietly) {
    OpenWith({{"resolution", "20"}, {"source", "automatic document feeder"}});
    ScanOutcome outcome;
    const auto pages = ScanAll(&outcome);
    EXPECT_EQ(outcome.status, ScanStatus::Ok);
    EXPECT_EQ(outcome.pages, 10);
    EXPECT_EQ(pages.size(), 10u);
}

TEST_F(ScannerTest, FlatbedGivesOnePage) {
    OpenWith({{"resolution", "20"}});
    ScanOutcome outcome;
    EXPECT_EQ(ScanAll(&outcome).size(), 1u);
    EXPECT_EQ(outcome.status, ScanStatus::Ok);
}

TEST_F(ScannerTest, BadOptionsAreRefusedWithTheirName) {
    OpenWith({});
    const std::pair<const char*, const char*> bad[] = {
        {"no-such-option", "1"},     {"mode", "Infrared"},  {"resolution", "many"},
        {"hand-scanner", "perhaps"}, {"three-pass", "yes"},  // inactive in gray mode
    };
    for (const auto& [name, value] : bad) {
        const ScanOutcome r = scanner_.SetOption(name, value);
        EXPECT_EQ(r.status, ScanStatus::Error) << name;
        EXPECT_NE(r.message.find(name), std::string::npos) << r.message;
    }
    ASSERT_TRUE(scanner_.SetOption("mode", "color").ok());  // list entries in any letter case
    EXPECT_EQ(scanner_.OptionText("mode"), "Color");
}

TEST_F(ScannerTest, OptionsDescribeTheDeviceAndTheirValuesGoBackAsTheyCame) {
    OpenWith({{"mode", "Gray"}});
    const std::vector<ScanOption> options = scanner_.Options();
    auto find = [&](const std::string& name) -> const ScanOption* {
        for (const ScanOption& o : options)
            if (o.name == name) return &o;
        return nullptr;
    };
    const ScanOption* depth = find("depth");
    ASSERT_NE(depth, nullptr);
    EXPECT_EQ(depth->kind, ScanOption::Kind::Integer);
    EXPECT_EQ(depth->choices, (std::vector<std::string>{"1", "8", "16"}));
    EXPECT_EQ(depth->value, "8");
    const ScanOption* tlx = find("tl-x");
    ASSERT_NE(tlx, nullptr);
    EXPECT_EQ(tlx->kind, ScanOption::Kind::Fixed);
    EXPECT_TRUE(tlx->has_range);
    EXPECT_EQ(tlx->unit, "mm");
    EXPECT_LT(tlx->min, tlx->max);
    const ScanOption* three = find("three-pass");
    ASSERT_NE(three, nullptr);
    EXPECT_FALSE(three->active);  // a colour-only option in gray mode
    EXPECT_TRUE(three->value.empty());
    const ScanOption* picture = find("test-picture");
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->kind, ScanOption::Kind::Text);
    EXPECT_EQ(picture->choices.size(), 4u);
    // Buttons have no value to show or set.
    for (const ScanOption& o : options) EXPECT_FALSE(o.name.empty());
    // Every active value, written back as text, is taken: the dialog passes them unchanged.
    for (const ScanOption& o : options) {
        if (!o.active) continue;
        // The test device starts its resolution below its own range; a device's value is not ours to fix.
        const double v = std::atof(o.value.c_str());
        if (o.has_range && (v < o.min || v > o.max)) continue;
        const ScanOutcome r = scanner_.SetOption(o.name, o.value);
        EXPECT_TRUE(r.ok()) << o.name << "=" << o.value << ": " << r.message;
        EXPECT_EQ(scanner_.OptionText(o.name), o.value) << o.name;
    }
}

// The device's reader thread is cancelled asynchronously when a scan stops
// early; stopped inside the allocator it would keep the allocator's lock and
// the helper's next allocation would wait forever. Jams right after the start
// are the worst case, so they are repeated, under a time limit that ends the
// program.
TEST_F(ScannerTest, ScansStoppedEarlyLeaveTheProcessWorking) {
    OpenWith({{"mode", "Color"}, {"resolution", "300"}, {"read-return-value", "SANE_STATUS_JAMMED"}});
    auto scans = std::async(std::launch::async, [&] {
        for (int i = 0; i < 20; ++i) {
            ScanOutcome outcome;
            ScanAll(&outcome);
            if (outcome.status != ScanStatus::Error) return false;
        }
        if (!scanner_.SetOption("read-return-value", "Default").ok()) return false;
        ScanOutcome outcome;
        return ScanAll(&outcome).size() == 1u && outcome.status == ScanStatus::Ok;
    });
    if (scans.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
        std::fputs("scans stopped early did not end: the process is stuck\n", stderr);
        std::_Exit(1);
    }
    EXPECT_TRUE(scans.get());
}

TEST(SaneLibraryTest, AMissingLibraryOrHelperFailsCleanly) {
    const struct {
        ScannerSetup setup;
        const char* named;
    } cases[] = {
        {{.library = "libkavio-no-such-sane.so.1"}, "libkavio-no-such-sane"},
        {{.helper = "/nonexistent/kavio-scan-helper"}, "/nonexistent/kavio-scan-helper"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        Scanner scanner(c.setup);
        std::vector<ScanDevice> devices;
        const ScanOutcome r = scanner.ListDevices(&devices);
        EXPECT_EQ(r.status, ScanStatus::Error);
        EXPECT_NE(r.message.find(c.named), std::string::npos) << r.message;
        EXPECT_EQ(scanner.Open("test:0").status, ScanStatus::Error);
        EXPECT_FALSE(scanner.is_open());
    }
}

// A backend that crashes or never returns, made on purpose by a scanner
// library of our own: each fault costs at most the answer limit, an error is
// told and a cancel stays quiet, and the next scan runs in a new helper with
// the device and its options as they were.
TEST(ScannerHelperTest, AFaultyHelperIsReplacedWithTheDeviceAsItWas) {
    char pattern[] = "/tmp/kavio_fake_sane_XXXXXX";
    const std::string dir = ::mkdtemp(pattern);
    const std::string fault = dir + "/fault";
    ::setenv("KAVIO_FAKE_SANE_FAULT", fault.c_str(), 1);
    const auto set_fault = [&](const char* what) { std::ofstream(fault) << what; };

    Scanner scanner({.library = KAVIO_FAKE_SANE_PATH});
    scanner.set_answer_limit(std::chrono::milliseconds(300));
    ASSERT_TRUE(scanner.Open("").ok());
    EXPECT_EQ(scanner.device(), "fake:0");
    // Set twice: the value set last is the one a new helper gets.
    ASSERT_TRUE(scanner.SetOption("resolution", "120").ok());
    ASSERT_TRUE(scanner.SetOption("resolution", "150").ok());

    const struct {
        const char* fault;
        bool stop;  // the user cancels while the device hangs
        ScanStatus status;
        const char* message;
        int pages;
    } cases[] = {
        {"crash-read", false, ScanStatus::Error, "The scanner helper stopped (signal 6)", 0},
        {"hang-read", true, ScanStatus::Cancelled, "", 0},
        {"hang-cancel", false, ScanStatus::Ok, "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        set_fault(c.fault);
        std::atomic<bool> stop{false};
        std::thread user([&] {
            if (!c.stop) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            stop = true;
        });
        const auto start = std::chrono::steady_clock::now();
        ScanOutcome r = scanner.Acquire([](ScannedPage&) { return true; }, &stop);
        user.join();
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.pages, c.pages);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

        set_fault("");
        std::vector<ScannedPage> pages;
        r = scanner.Acquire([&](ScannedPage& page) {
            pages.push_back(std::move(page));
            return true;
        });
        ASSERT_EQ(r.status, ScanStatus::Ok) << r.message;
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_EQ(pages[0].width, 16);
        EXPECT_EQ(pages[0].height, 8);
        EXPECT_EQ(pages[0].resolution, 150.0);
    }

    // A device that never closes holds up neither Close nor the next Open.
    set_fault("hang-close");
    const auto start = std::chrono::steady_clock::now();
    scanner.Close();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(scanner.is_open());
    set_fault("");
    EXPECT_TRUE(scanner.Open("fake:0").ok());
    ::unsetenv("KAVIO_FAKE_SANE_FAULT");
    std::filesystem::remove_all(dir);
}

// A device that sends more lines than it announced: the lines past the
// announced length come all the same, after those before them.
TEST(ScannerHelperTest, LinesBeyondTheAnnouncedLengthArriveInOrder) {
    char pattern[] = "/tmp/kavio_fake_sane_XXXXXX";
    const std::string dir = ::mkdtemp(pattern);
    ::setenv("KAVIO_FAKE_SANE_FAULT", (dir + "/fault").c_str(), 1);
    std::ofstream(dir + "/fault") << "long-frame";
    Scanner scanner({.library = KAVIO_FAKE_SANE_PATH});
    ASSERT_TRUE(scanner.Open("fake:0").ok());
    for (int round = 0; round < 2; ++round) {
        std::vector<ScannedPage> pages;
        const ScanOutcome r = scanner.Acquire([&](ScannedPage& page) {
            pages.push_back(std::move(page));
            return true;
        });
        ASSERT_EQ(r.status, ScanStatus::Ok) << r.message;
        ASSERT_EQ(pages.size(), 1u);
        const ScannedPage& p = pages[0];
        ASSERT_EQ(p.height, 12);  // 8 announced, 12 sent
        // Line y, sample x was sent as byte 16 * y + x (mod 251); rows are stored bottom-up.
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x)
                ASSERT_EQ(p.rows[std::size_t(p.height - 1 - y) * p.stride() + std::size_t(x)], (16 * y + x) % 251)
                    << "line " << y << " sample " << x;
    }
    ::unsetenv("KAVIO_FAKE_SANE_FAULT");
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kavio::acquire
