// A temporary folder for search tests, the Python oracle, and small list builders.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "search/le_bytes.h"
#include "support/run_command.h"

namespace kavio::test {

class SearchTest : public ::testing::Test {
protected:
    // mkdtemp replaces the six X characters in place with a unique folder name; the ASSERT stops
    // the test if creation fails.
    void SetUp() override {
        char tmpl[] = "/tmp/kvtest-search-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    // The error_code overload keeps a failed removal from throwing during teardown.
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    // Writes under dir_, creating missing folders, and returns the full path; a failed write is
    // recorded as a failure but the test goes on.
    std::string Write(const std::string& rel, const std::string& bytes) {
        std::string p = dir_ + "/" + rel;
        platform::ReplaceOptions o;
        o.create_folders = true;
        EXPECT_TRUE(platform::ReplaceFileContents(p, bytes, o));
        return p;
    }
    // Ignores ReadWholeFile's result and returns out as the call left it.
    std::string Read(const std::string& path) {
        std::string out;
        platform::ReadWholeFile(path, out);
        return out;
    }
    bool Exists(const std::string& path) { return std::filesystem::exists(path); }
    // Runs tests/search/oracle.py with the arguments.
    void Oracle(const std::string& args) {
        // KAVIO_SOURCE_DIR must be defined at build time. A nonzero exit fails the test with the
        // arguments in the message, but ASSERT only leaves this helper, not the caller.
        auto r = testing::RunCommand("python3 " + std::string(KAVIO_SOURCE_DIR) + "/tests/search/oracle.py " + args);
        ASSERT_EQ(r.status, 0) << args;
    }
    std::string dir_;
};

struct TestRecord {
    std::uint32_t stamp = 0;
    std::uint32_t type = 0x4A504547;  // JPEG
    std::int32_t sequence = -1;
    std::string data;
};

// A list file image; count overrides the header's record count.
inline std::string ListBytes(const std::vector<TestRecord>& records, std::optional<std::int32_t> count = {},
                             std::int32_t kind = 0) {
    // The header is the record count and kind as 32-bit values, then 400 zero bytes for 100 offset
    // slots, so the first record starts at byte 408.
    std::string out;
    search::PutI32(out, count.value_or(std::int32_t(records.size())));
    search::PutI32(out, kind);
    out.append(400, '\0');
    for (std::size_t i = 0; i < records.size(); ++i) {
        // The offset of every 1024th record goes into slot i / 1024 at byte 8 + 4 × slot, for the
        // first 100 slots only. Record 0 writes 408 at byte 8 and record 1024 writes at byte 12,
        // while records from 102400 on get no slot.
        if (i % 1024 == 0 && i / 1024 < 100) search::SetU32(out, 8 + 4 * (i / 1024), std::uint32_t(out.size()));
        const TestRecord& r = records[i];
        // Each record holds the data length plus one for its terminating NUL, then the stamp, type
        // and sequence, then the data and the NUL.
        search::PutU32(out, std::uint32_t(r.data.size() + 1));
        search::PutU32(out, r.stamp);
        search::PutU32(out, r.type);
        search::PutI32(out, r.sequence);
        out += r.data;
        out.push_back('\0');
    }
    return out;
}

}  // namespace kavio::test
