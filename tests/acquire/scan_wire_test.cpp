// The messages between the program and the scanner helper: fields come back as
// they went, a damaged message is refused rather than read past its end, and a
// descriptor travels with its message.
#include "acquire/helper/scan_wire.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kavio::acquire::wire {
namespace {

Message Sample() {
    Message m(Type::Outcome);
    m.PutOutcome({ScanStatus::NoDocuments, "feeder \xe9mpty", 3});
    m.PutU64(uint64_t(1) << 40 | 7);
    m.PutF64(-37.5);
    m.PutTexts({"Color", "", "Gray"});
    return m;
}

TEST(ScanWireTest, FieldsComeBackAsTheyWentAndEveryTruncationIsRefused) {
    const Message m = Sample();
    Fields f(m);
    const ScanOutcome o = f.Outcome();
    EXPECT_EQ(o.status, ScanStatus::NoDocuments);
    EXPECT_EQ(o.message, "feeder \xe9mpty");
    EXPECT_EQ(o.pages, 3);
    EXPECT_EQ(f.U64(), uint64_t(1) << 40 | 7);
    EXPECT_EQ(f.F64(), -37.5);
    EXPECT_EQ(f.Texts(), (std::vector<std::string>{"Color", "", "Gray"}));
    EXPECT_TRUE(f.ok());
    EXPECT_EQ(f.left(), 0u);

    for (std::size_t n = 0; n < m.body.size(); ++n) {
        Message cut = m;
        cut.body.resize(n);
        Fields g(cut);
        g.Outcome();
        g.U64();
        g.F64();
        g.Texts();
        EXPECT_FALSE(g.ok()) << n;
    }
    // A count of texts that could not fit the message is damage, not a huge allocation.
    Message lying(Type::Outcome);
    lying.PutU32(0xFFFFFFFFu);
    Fields h(lying);
    EXPECT_TRUE(h.Texts().empty());
    EXPECT_FALSE(h.ok());
}

TEST(ScanWireTest, MessagesAndDescriptorsCrossASocketAndBadLengthsAreRefused) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    ASSERT_TRUE(Send(pair[0], Sample(), pipe_fds[0]));
    const uint8_t data[] = {1, 2, 3};
    ASSERT_TRUE(SendData(pair[0], data, sizeof data));

    Message got;
    ASSERT_TRUE(Receive(pair[1], &got));
    EXPECT_EQ(got.type, Type::Outcome);
    EXPECT_EQ(got.body, Sample().body);
    ASSERT_GE(got.passed, 0);
    struct stat a {
    }, b{};
    ASSERT_EQ(::fstat(got.passed, &a), 0);
    ASSERT_EQ(::fstat(pipe_fds[0], &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
    ::close(got.passed);
    ASSERT_TRUE(Receive(pair[1], &got));
    EXPECT_EQ(got.type, Type::Data);
    EXPECT_EQ(got.passed, -1);
    EXPECT_EQ(got.body, (std::vector<uint8_t>{1, 2, 3}));

    for (const uint32_t length : {0u, kMaxMessage + 1}) {
        const uint8_t header[5] = {uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24),
                                   uint8_t(Type::Data)};
        ASSERT_EQ(::write(pair[0], header, sizeof header), 5);
        EXPECT_FALSE(Receive(pair[1], &got)) << length;
    }
    ::close(pair[0]);
    EXPECT_FALSE(Receive(pair[1], &got));  // the other side is gone
    for (const int fd : {pair[1], pipe_fds[0], pipe_fds[1]}) ::close(fd);
}

}  // namespace
}  // namespace kavio::acquire::wire
