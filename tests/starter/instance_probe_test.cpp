/*
 * Tests where the instance socket lives and how it is probed. InstanceSocketPath uses the runtime
 * folder or a per-user /tmp fallback. InstanceAnswers must send one 16-byte frame to a
 * FakeInstance and report a running instance only for the answer 457. Each case works in its own
 * temporary folder.
 */
#include "starter/instance_probe.h"

#include <gtest/gtest.h>

#include <chrono>

#include "fake_instance.h"

namespace kavio::starter {
namespace {

using testing::FakeInstance;

TEST(InstanceSocketPathTest, RuntimeFolderOrPerUserFallback) {
    // The runtime folder is used only when it is absolute. Null, empty or relative values like
    // "run" fall back to /tmp/kavio-<uid>.
    EXPECT_EQ(InstanceSocketPath("/run/user/1000", 1000), "/run/user/1000/kavio/RelaygramMessage");
    EXPECT_EQ(InstanceSocketPath(nullptr, 1000), "/tmp/kavio-1000/RelaygramMessage");
    EXPECT_EQ(InstanceSocketPath("", 7), "/tmp/kavio-7/RelaygramMessage");
    EXPECT_EQ(InstanceSocketPath("run", 7), "/tmp/kavio-7/RelaygramMessage");
}

TEST(InstanceAnswersTest, SendsTheProbeFrameAndAcceptsOnly457) {
    testing::TempFolder temp;
    const std::string path = (temp.path() / "kavio" / "RelaygramMessage").string();
    FakeInstance instance(path, FakeInstance::Reply::kAnswer, 457);
    EXPECT_TRUE(InstanceAnswers(path, 1000));
    EXPECT_EQ(instance.probes(), 1);
    // type 1 (probe), message 1257, wParam 123, no data; all little-endian
    const std::array<unsigned char, 16> expected = {1, 0, 0, 0, 0xE9, 0x04, 0, 0, 123, 0, 0, 0, 0, 0, 0, 0};
    // 1257 is 0x04E9, sent low byte first as E9 04.
    EXPECT_EQ(instance.last_frame(), expected);
}

TEST(InstanceAnswersTest, AnythingElseMeansNotRunning) {
    struct Row {
        const char* name;
        FakeInstance::Reply reply;
        std::int32_t answer;
    };
    const Row rows[] = {
        {"answers 0", FakeInstance::Reply::kAnswer, 0},
        {"answers 457 byte-swapped", FakeInstance::Reply::kAnswer, 0x01C90000},
        {"answers -457", FakeInstance::Reply::kAnswer, -457},
        {"hangs up", FakeInstance::Reply::kHangUp, 0},
        {"stays silent", FakeInstance::Reply::kSilent, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testing::TempFolder temp;
        const std::string path = (temp.path() / "RelaygramMessage").string();
        FakeInstance instance(path, row.reply, row.answer);
        auto start = std::chrono::steady_clock::now();
        // Even against a silent fake, which would hold the connection for about two seconds, the
        // 300 timeout must end the call well before 2 seconds.
        EXPECT_FALSE(InstanceAnswers(path, 300));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        // Exactly one full frame is received each time, even when the answer is then rejected.
        EXPECT_EQ(instance.probes(), 1);
    }
}

TEST(InstanceAnswersTest, MissingOrStaleSocketMeansNotRunning) {
    testing::TempFolder temp;
    const std::string path = (temp.path() / "RelaygramMessage").string();
    EXPECT_FALSE(InstanceAnswers(path, 300));

    FakeInstance crashed(path, FakeInstance::Reply::kAnswer, 457);
    // The socket file remains but nothing listens on it, so connecting fails.
    crashed.Stop(/*remove_socket_file=*/false);
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_FALSE(InstanceAnswers(path, 300));

    // A path of 201 characters is longer than a Unix socket address can hold, and the probe must
    // report no instance.
    EXPECT_FALSE(InstanceAnswers("/" + std::string(200, 'x'), 300));
}

}  // namespace
}  // namespace kavio::starter
