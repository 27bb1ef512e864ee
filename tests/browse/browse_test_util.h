// A temporary folder for browse tests, removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/atomic_file.h"
#include "platform/file_times.h"

namespace kavio::test {

class TempFolder : public ::testing::Test {
protected:
    // mkdtemp fills in the XXXXXX of tmpl in place, so tmpl then holds the created folder's name.
    void SetUp() override {
        char tmpl[] = "/tmp/kvtest-browse-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        // Uses the error_code overload, so a failed removal cannot throw out of TearDown.
        std::filesystem::remove_all(dir_, ec);
    }
    // Creates dir_/rel (with folders) holding bytes, with an optional stamp.
    std::string Make(const std::string& rel, const std::string& bytes = "x", FileStamp stamp = 0) {
        std::string p = dir_ + "/" + rel;
        platform::ReplaceOptions o;
        o.create_folders = true;
        EXPECT_TRUE(platform::ReplaceFileContents(p, bytes, o));
        // A stamp of 0 leaves the file's time as written.
        if (stamp) {
            EXPECT_TRUE(platform::SetFileStamp(p, stamp));
        }
        return p;
    }
    std::string Folder(const std::string& rel) {
        std::string p = dir_ + "/" + rel;
        // Folder creates every missing folder on the way, and a failure is reported without
        // stopping the test.
        EXPECT_TRUE(platform::MakeFolders(p));
        return p;
    }
    std::string dir_;
};

}  // namespace kavio::test
