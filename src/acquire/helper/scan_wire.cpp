/*
 * Encodes and decodes the messages on the helper's socket. Message appends little-endian fields to
 * a body, and Fields reads them back in the same order. Send, SendData and Receive frame a body
 * behind a five-byte header holding the length and the type. Sending hands the header and the body
 * to sendmsg as two pieces, so a Data chunk is never copied into a Message first. An optional
 * descriptor rides as SCM_RIGHTS ancillary data on the first sendmsg call. Receiving reads the
 * header with recvmsg to collect that descriptor, then reads the body into the Message's body
 * vector.
 */
#include "acquire/helper/scan_wire.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kavio::acquire::wire {

// Least significant byte first: 0x01020304 appends 04 03 02 01.
void Message::PutU32(uint32_t v) {
    for (int i = 0; i < 4; ++i) body.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void Message::PutU64(uint64_t v) {
    for (int i = 0; i < 8; ++i) body.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The bit pattern is copied rather than converted, so NaN and infinities round-trip unchanged.
void Message::PutF64(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    PutU64(bits);
}

// An empty string is just the four zero bytes of its length.
void Message::PutText(const std::string& s) {
    PutU32(static_cast<uint32_t>(s.size()));
    body.insert(body.end(), s.begin(), s.end());
}

void Message::PutTexts(const std::vector<std::string>& list) {
    PutU32(static_cast<uint32_t>(list.size()));
    for (const std::string& s : list) PutText(s);
}

// Fields::Outcome reads these back in this order: status byte, message text, signed page count.
void Message::PutOutcome(const ScanOutcome& outcome) {
    PutU8(static_cast<uint8_t>(outcome.status));
    PutText(outcome.message);
    PutI32(outcome.pages);
}

// Checks only that n bytes remain and leaves advancing pos_ to the caller. Once ok_ is false it
// stays false, so every later read returns zero or empty.
bool Fields::Take(std::size_t n) {
    if (!ok_ || size_ - pos_ < n) {
        ok_ = false;
        return false;
    }
    return true;
}

uint8_t Fields::U8() { return Take(1) ? data_[pos_++] : 0; }

uint32_t Fields::U32() {
    if (!Take(4)) return 0;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(data_[pos_++]) << (8 * i);
    return v;
}

uint64_t Fields::U64() {
    if (!Take(8)) return 0;
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t(data_[pos_++]) << (8 * i);
    return v;
}

double Fields::F64() {
    const uint64_t bits = U64();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// When the length read fails, U32 returns 0 and Take(0) still fails on the cleared ok_, so a
// damaged text gives an empty string rather than a partial one.
std::string Fields::Text() {
    const uint32_t n = U32();
    if (!Take(n)) return {};
    std::string s(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return s;
}

std::vector<std::string> Fields::Texts() {
    std::vector<std::string> out;
    const uint32_t n = U32();
    // Each text takes at least its length field: a count beyond that is damage.
    if (!ok_ || n > (size_ - pos_) / 4) {
        ok_ = false;
        return out;
    }
    // The ok_ check stops at the first damaged text instead of pushing empty strings for the rest.
    for (uint32_t i = 0; i < n && ok_; ++i) out.push_back(Text());
    return out;
}

ScanOutcome Fields::Outcome() {
    ScanOutcome o;
    const uint8_t status = U8();
    // Any byte above Error's value becomes Error, so a damaged byte never yields a status outside
    // the enum.
    o.status = status <= uint8_t(ScanStatus::Error) ? ScanStatus(status) : ScanStatus::Error;
    o.message = Text();
    o.pages = I32();
    return o;
}

namespace {

// The length counts the type byte too, so an empty body gives length 1; Receive rejects 0 for this
// reason.
void PutHeader(uint8_t* header, std::size_t body, Type type) {
    const uint32_t length = static_cast<uint32_t>(body + 1);
    for (int i = 0; i < 4; ++i) header[i] = static_cast<uint8_t>(length >> (8 * i));
    header[4] = static_cast<uint8_t>(type);
}

// Loops until every byte of every part is sent, because a stream socket may accept only some of
// them per call. MSG_NOSIGNAL turns a closed peer into a false return.
bool SendAll(int fd, iovec* parts, int count, int pass) {
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    while (count > 0) {
        msghdr msg{};
        msg.msg_iov = parts;
        msg.msg_iovlen = static_cast<std::size_t>(count);
        if (pass >= 0) {
            // The descriptor rides on the first bytes sent, so it arrives with the header.
            std::memset(control, 0, sizeof control);
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            cmsghdr* c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(c), &pass, sizeof pass);
        }
        const ssize_t sent = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // Once a sendmsg succeeds the descriptor has gone across, so it is not attached to the
        // remaining bytes.
        pass = -1;
        auto left = static_cast<std::size_t>(sent);
        // Skips the parts sent in full and moves into the partly sent one. For example, a 5-byte
        // header and a 100-byte body with 20 bytes sent skip the header and leave 85 body bytes
        // starting at offset 15.
        while (count > 0 && left >= parts->iov_len) {
            left -= parts->iov_len;
            ++parts;
            --count;
        }
        if (count > 0) {
            parts->iov_base = static_cast<uint8_t*>(parts->iov_base) + left;
            parts->iov_len -= left;
        }
    }
    return true;
}

bool SendParts(int fd, Type type, const uint8_t* body, std::size_t size, int pass) {
    // The receiver would reject a length above kMaxMessage, so such a message is never sent.
    if (size + 1 > kMaxMessage) return false;
    uint8_t header[5];
    PutHeader(header, size, type);
    iovec parts[2] = {{header, sizeof header}, {const_cast<uint8_t*>(body), size}};
    return SendAll(fd, parts, size ? 2 : 1, pass);
}

bool ReadAll(int fd, uint8_t* out, std::size_t size) {
    while (size > 0) {
        const ssize_t got = ::read(fd, out, size);
        if (got < 0 && errno == EINTR) continue;
        // Zero from read means the peer closed in mid-message, which counts as a failure.
        if (got <= 0) return false;
        out += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// Reads the header, taking the descriptor that may come with it.
bool ReadHeader(int fd, uint8_t* header, std::size_t size, int* passed) {
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    iovec part{header, size};
    msghdr msg{};
    msg.msg_iov = &part;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t got;
    // MSG_CMSG_CLOEXEC marks the received descriptor close-on-exec from the moment it arrives.
    do got = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
    while (got < 0 && errno == EINTR);
    if (got <= 0) return false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len >= CMSG_LEN(sizeof(int)))
            std::memcpy(passed, CMSG_DATA(c), sizeof(int));
    // recvmsg may return fewer than five bytes; the rest comes through plain reads, since the
    // descriptor only comes with the first bytes.
    return ReadAll(fd, header + got, size - static_cast<std::size_t>(got));
}

}  // namespace

bool Send(int fd, const Message& m, int pass) { return SendParts(fd, m.type, m.body.data(), m.body.size(), pass); }

bool SendData(int fd, const uint8_t* data, std::size_t size) { return SendParts(fd, Type::Data, data, size, -1); }

bool Receive(int fd, Message* m) {
    uint8_t header[5];
    m->passed = -1;
    bool ok = ReadHeader(fd, header, sizeof header, &m->passed);
    const uint32_t length =
        uint32_t(header[0]) | uint32_t(header[1]) << 8 | uint32_t(header[2]) << 16 | uint32_t(header[3]) << 24;
    ok = ok && length >= 1 && length <= kMaxMessage;
    if (ok) {
        m->type = static_cast<Type>(header[4]);
        // The buffer keeps its capacity from message to message, so a stream of
        // data chunks allocates once.
        m->body.resize(length - 1);
        ok = ReadAll(fd, m->body.data(), m->body.size());
    }
    // A descriptor that came with a message that then failed is closed here, so after a false
    // return the caller has nothing to close.
    if (!ok && m->passed >= 0) {
        ::close(m->passed);
        m->passed = -1;
    }
    return ok;
}

}  // namespace kavio::acquire::wire
