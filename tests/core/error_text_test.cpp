/*
 * Checks how core::ErrorText turns an Error into the line a user sees, and how platform file calls
 * fill in an Error's code, path and errno. A message is a prefix for the code, then the path in
 * parentheses when there is one, then the system's text for the saved errno or the detail string.
 * An installation's KAVIO.INI can reword a prefix through UiTexts, but only calls that are given
 * those texts show it.
 */
#include "core/error_text.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "app_test_util.h"
#include "core/ini_store.h"
#include "core/ui_texts.h"
#include "platform/atomic_file.h"

namespace kavio {
namespace {

TEST(ErrorTextTest, EachCodeShowsItsTextThePathAndTheSystemsReason) {
    // The rows show that a read error uses a generic prefix while a write error names the action,
    // that a seek error puts the path last, and that an empty path drops the parentheses.
    struct Case {
        Error error;
        const char* expected;
    } cases[] = {
        {Error::FromErrno(ErrorCode::kWrite, "/p/a.jpg", ENOSPC),
         "Error writing file (/p/a.jpg): No space left on device"},
        {Error::FromErrno(ErrorCode::kRead, "/p/none.jpg", ENOENT), "Error! (/p/none.jpg): No such file or directory"},
        {Error::FromErrno(ErrorCode::kWrite, "/p/ro.jpg", EACCES), "Error writing file (/p/ro.jpg): Permission denied"},
        {Error::FromErrno(ErrorCode::kRead, "/p/ro.jpg", EACCES), "Error! (/p/ro.jpg): Permission denied"},
        {Error(ErrorCode::kSeek, "/p/a.jpg"), "Error: File position could not be set (/p/a.jpg)"},
        {Error(ErrorCode::kDecode, "/p/b.jpg", "Premature end of JPEG file"),
         "Cannot show (/p/b.jpg): Premature end of JPEG file"},
        {Error(ErrorCode::kNoMemory), "No memory"},
        {Error(ErrorCode::kInvalid, {}, "the angle must be 90, 180 or 270"),
         "Invalid: the angle must be 90, 180 or 270"},
    };
    // Streaming the Error into the failure message shows which row failed.
    for (const Case& c : cases) EXPECT_EQ(core::ErrorText(c.error), c.expected) << c.error;

    // A text of several lines keeps the subject on a line of its own.
    const std::string media = core::ErrorText(Error(ErrorCode::kMediaLibrary, {}, "libavcodec.so.59: cannot open"));
    // rfind from position 0 can only match at index 0, so this is a starts-with check.
    EXPECT_EQ(media.rfind("The FFmpeg libraries are required!", 0), 0u);
    EXPECT_NE(media.find("\nlibavcodec.so.59: cannot open"), std::string::npos);
}

TEST(ErrorTextTest, AnInstallationsRewordingInKavioIniIsWhatBothFrontEndsShow) {
    testing::ScratchFolder dir;
    const std::string ini_path = dir / "KAVIO.INI";
    // Only IDS_ERRORWRITINGFILE is overridden, so the expected text differs from the default in
    // that prefix alone.
    testing::WriteFile(ini_path, "[WINDOWSTRINGS]\r\nIDS_ERRORWRITINGFILE=Schreibfehler\r\n");
    core::IniStore ini;
    core::UiTexts texts;
    texts.LoadUiTexts(ini, ini_path);
    const Error e = Error::FromErrno(ErrorCode::kWrite, "/p/a.jpg", EROFS);
    EXPECT_EQ(ErrorText(e, &texts), "Schreibfehler (/p/a.jpg): Read-only file system");
    // Without the loaded texts the same Error keeps the built-in wording.
    EXPECT_EQ(core::ErrorText(e), "Error writing file (/p/a.jpg): Read-only file system");
}

TEST(ErrorTextTest, ReadFileTellsAMissingFileFromOneThatCannotBeRead) {
    testing::ScratchFolder dir;
    testing::WriteFile(dir / "small", "12345");
    struct Case {
        std::string path;
        std::size_t limit;
        ErrorCode expected;
    } cases[] = {
        {dir / "small", 100, ErrorCode::kNone},
        {dir / "missing", 100, ErrorCode::kNotFound},
        {dir / "small", 4, ErrorCode::kTooLarge},
        {dir.str(), 100, ErrorCode::kNotSupported},
    };
    for (const Case& c : cases) {
        Result<std::string> r = platform::ReadFile(c.path, c.limit);
        // Success maps to kNone so one column covers both outcomes: the 5-byte file passes with
        // limit 100 but is kTooLarge with limit 4, and a folder gives kNotSupported.
        EXPECT_EQ(r.ok() ? ErrorCode::kNone : r.error().code, c.expected) << c.path;
        if (!r.ok()) {
            EXPECT_EQ(r.error().path, c.path);
        }
    }
    // A write into a folder that cannot exist names the target and the reason.
    const Status s = platform::ReplaceFile(dir / "small/child.ini", "x");
    // small is a regular file, so small/child.ini cannot be created, and the error still carries
    // the requested path and a nonzero errno.
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().code, ErrorCode::kWrite);
    EXPECT_EQ(s.error().path, dir / "small/child.ini");
    EXPECT_NE(s.error().sys_errno, 0);
}

}  // namespace
}  // namespace kavio
