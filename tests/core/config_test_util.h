// A fresh temporary working folder per test, with small file helpers.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/atomic_file.h"

namespace kavio_test {

// Gives each test its own folder. The name joins the process id, suite and test name, so
// concurrent runs and separate tests never share files.
class TempFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        // Parameterised test names contain '/', which would otherwise add nesting to the folder
        // name.
        for (char& c : name)
            if (c == '/') c = '_';
        dir_ = std::filesystem::temp_directory_path() / ("kavio-cfg-" + std::to_string(::getpid()) + "-" + name);
        // Removing first clears anything left by an earlier run that crashed with the same pid and
        // name.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    std::string Write(const std::string& name, const std::string& bytes) const {
        const std::string path = Path(name);
        // Creating parent folders lets callers pass names such as "Edit/DropTemplate.txt".
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    static std::string Read(const std::string& path) {
        std::string bytes;
        // Reads through the same whole-file routine the code under test uses.
        kavio::platform::ReadWholeFile(path, bytes);
        return bytes;
    }
    static bool Exists(const std::string& path) { return std::filesystem::exists(path); }

    std::filesystem::path dir_;
};

}  // namespace kavio_test
