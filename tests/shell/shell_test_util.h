// A QApplication for the GUI tests and a scratch working folder.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QTest>
#include <filesystem>
#include <memory>
#include <string>

#include "../core/app_test_util.h"
#include "core/startup.h"

namespace kavio::testing {

inline QApplication& App() {
    static int argc = 1;
    static char name[] = "test_shell";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Runs the event loop until `done` holds or `timeout_ms` pass; true when it
// held. The caller asserts on the result with gtest: QtTest's QTRY_ macros
// record their failure with QtTest and return, so a gtest test would pass.
template <typename Done>
bool WaitUntil(Done done, int timeout_ms = 5000) {
    QDeadlineTimer deadline(timeout_ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QTest::qWait(10);
    }
    return true;
}

inline std::string BinaryDir() {
    const char* dir = std::getenv("KAVIO_BINARY_DIR");
    return dir != nullptr ? dir : KAVIO_BINARY_DIR;
}

// A scratch working folder with a prepared session over it; the current folder
// is put back afterwards, since a session makes the working folder current.
class SessionTest : public ::testing::Test {
protected:
    // Lays out the working folder before the session reads it.
    virtual void PrepareFolder() {}
    void SetUp() override {
        App();
        saved_cwd_ = std::filesystem::current_path();
        PrepareFolder();
        session_ = std::make_unique<core::Session>("/usr/bin/kavio", dir_.str(), "", dir_ / "data");
        ASSERT_TRUE(session_->Prepare());
        session_->LoadSettings();
    }
    void TearDown() override {
        session_.reset();
        std::filesystem::current_path(saved_cwd_);
    }

    ScratchFolder dir_;
    std::filesystem::path saved_cwd_;
    std::unique_ptr<core::Session> session_;
};

}  // namespace kavio::testing
