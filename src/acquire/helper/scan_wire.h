// The messages between a scanner session and the helper process that runs the
// scanner library. A message is a 32-bit little-endian length of what follows,
// a type byte, then its fields: 32-bit and 64-bit little-endian integers,
// doubles as their 64-bit little-endian bit pattern, texts as a 32-bit length
// and their bytes. A frame of known length travels in a shared memory area
// whose descriptor comes with its Frame message, so its bytes are not copied
// through the socket; other frames come as Data messages. The area outlives a
// page: the helper reuses it once the program has asked for the next page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "acquire/scan_types.h"

namespace kavio::acquire::wire {

enum class Type : uint8_t {
    // Requests, each answered by one Outcome (a page scan sends its frames first).
    List = 1,   // -> devices
    Open,       // name
    Close,      //
    SetOption,  // name, value
    GetOption,  // name -> value text
    Choices,    // name -> texts
    Options,    // -> option descriptions
    ScanPage,   // -> Frame, Data..., (Frame, Data...)..., Outcome + resolution
    Stop,       // sent during a page scan: end it as cancelled
    EndBatch,   // tell the device the batch is over (sane_cancel)
    // Answers.
    Outcome = 64,  // status, message, then what the request asked for
    Frame,         // kind, bytes per line, pixels per line, depth, lines, last, shared (1: the area's
                   // descriptor came), 64-bit offset of the frame in the area
    Data,          // raw bytes of the current frame, after those in its area
    Placed,        // 64-bit count of the frame's bytes in its area so far
};

class Message {
public:
    Type type = Type::Outcome;
    std::vector<uint8_t> body;
    int passed = -1;  // a descriptor that came with the message; the receiver closes it

    Message() = default;
    explicit Message(Type t) : type(t) {}

    void PutU8(uint8_t v) { body.push_back(v); }
    void PutU32(uint32_t v);
    void PutI32(int32_t v) { PutU32(static_cast<uint32_t>(v)); }
    void PutU64(uint64_t v);
    void PutF64(double v);
    void PutText(const std::string& s);
    void PutTexts(const std::vector<std::string>& list);
    void PutOutcome(const ScanOutcome& outcome);
};

// Reads the fields of a message in order; once a read runs past the end every
// later read fails too, so a caller checks ok() once at the end.
class Fields {
public:
    explicit Fields(const Message& m) : data_(m.body.data()), size_(m.body.size()) {}
    uint8_t U8();
    uint32_t U32();
    int32_t I32() { return static_cast<int32_t>(U32()); }
    uint64_t U64();
    double F64();
    std::string Text();
    std::vector<std::string> Texts();
    ScanOutcome Outcome();
    bool ok() const { return ok_; }
    std::size_t left() const { return size_ - pos_; }

private:
    bool Take(std::size_t n);
    const uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

// The largest message either side accepts: far above any option list or data
// chunk, low enough that a damaged length cannot exhaust memory.
constexpr uint32_t kMaxMessage = 16u << 20;

// Sends a whole message, with pass (a descriptor) when it is not -1; false when
// the other side is gone. Never raises SIGPIPE.
bool Send(int fd, const Message& m, int pass = -1);
// Sends a Data message straight from the caller's buffer.
bool SendData(int fd, const uint8_t* data, std::size_t size);
// Waits for a whole message; false at the end of the stream, on an error or on
// a length above kMaxMessage. A descriptor that came with it is in m->passed
// (close-on-exec).
bool Receive(int fd, Message* m);

}  // namespace kavio::acquire::wire
