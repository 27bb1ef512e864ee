#include "acquire/helper/scan_helper.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "acquire/helper/sane_device.h"
#include "acquire/helper/sane_library.h"
#include "acquire/helper/scan_wire.h"

namespace kavio::acquire {

namespace {

using wire::Message;
using wire::Type;

// A sealed memory file the frames of a page are read into, kept from page to
// page so its memory is allocated and cleared once; it only grows.
class SharedArea {
public:
    SharedArea() = default;
    SharedArea(const SharedArea&) = delete;
    SharedArea& operator=(const SharedArea&) = delete;
    ~SharedArea() { Release(); }

    // Makes room for size bytes; false when no area can be had (frames then
    // travel through the socket). Sizes beyond any page the program takes are
    // not mapped at all.
    bool Reserve(uint64_t size) {
        if (size <= size_) return true;
        if (size > kLargest) return false;
        if (fd_ < 0) {
            fd_ = ::memfd_create("kavio-scan-frames", MFD_CLOEXEC | MFD_ALLOW_SEALING);
            // Sealed, it cannot shrink under the program's mapping.
            if (fd_ >= 0 && ::fcntl(fd_, F_ADD_SEALS, F_SEAL_SHRINK) != 0) Release();
            if (fd_ < 0) return false;
        }
        const uint64_t grown = std::min(kLargest, std::max(size, size_ + size_ / 2));
        if (::ftruncate(fd_, off_t(grown)) != 0) return false;
        void* map = ::mmap(nullptr, grown, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
        if (map == MAP_FAILED) return false;
        if (data_) ::munmap(data_, size_);
        data_ = static_cast<uint8_t*>(map);
        size_ = grown;
        return true;
    }
    void Release() {
        if (data_) ::munmap(data_, size_);
        if (fd_ >= 0) ::close(fd_);
        data_ = nullptr;
        size_ = 0;
        fd_ = -1;
    }
    int fd() const { return fd_; }
    uint8_t* data() const { return data_; }

private:
    static constexpr uint64_t kLargest = uint64_t(4) << 30;
    int fd_ = -1;
    uint8_t* data_ = nullptr;
    uint64_t size_ = 0;
};

// Frames go to the program as they are read; between reads a Stop from the
// program (or its end of the connection closing) ends the page. A frame of
// known length is read straight into the shared area, the frames of a page one
// after another, and only the count placed there travels; the rest (frames of
// unknown length, bytes beyond the announced length) goes through the socket.
// The program has taken a page before it asks for the next, so the next page
// may use the area from its start again.
class SocketFrames : public FrameStream {
public:
    SocketFrames(int fd, SharedArea& area) : fd_(fd), area_(area), buffer_(64 * 1024) {}

    bool Frame(int32_t kind, int32_t bytes_per_line, int32_t pixels_per_line, int32_t depth, int32_t lines,
               bool last) override {
        if (!Flush()) return false;
        shared_ = false;
        if (lines > 0 && bytes_per_line > 0) {
            const uint64_t size = uint64_t(bytes_per_line) * uint64_t(lines);
            shared_ = area_.Reserve(used_ + size);
            if (shared_) {
                start_ = filled_ = told_ = used_;
                end_ = used_ += size;
            }
        }
        Message m(Type::Frame);
        for (const int32_t v : {kind, bytes_per_line, pixels_per_line, depth, lines}) m.PutI32(v);
        m.PutU8(last ? 1 : 0);
        m.PutU8(shared_ ? 1 : 0);
        m.PutU64(shared_ ? start_ : 0);
        return Keep(wire::Send(fd_, m, shared_ ? area_.fd() : -1));
    }
    uint8_t* Space(std::size_t* room) override {
        in_area_ = shared_ && filled_ < end_;
        if (in_area_) {
            *room = static_cast<std::size_t>(std::min<uint64_t>(end_ - filled_, uint64_t(1) << 20));
            return area_.data() + filled_;
        }
        *room = buffer_.size();
        return buffer_.data();
    }
    bool Placed(std::size_t size) override {
        if (!in_area_) return Flush() && Keep(wire::SendData(fd_, buffer_.data(), size));
        filled_ += size;
        // Counts go in steps, so the program wakes a few times a page, not per read.
        return filled_ - told_ < kTellStep || Flush();
    }
    bool FrameEnd() override { return Flush(); }
    bool Stopped() override {
        if (gone_) return true;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) return false;
        // Only a Stop may arrive during a page; anything else is the end too.
        Message m;
        if (!wire::Receive(fd_, &m)) gone_ = true;
        return true;
    }
    bool gone() const { return gone_; }

private:
    static constexpr uint64_t kTellStep = 512 * 1024;

    bool Flush() {
        if (!shared_ || filled_ == told_) return true;
        Message m(Type::Placed);
        m.PutU64(filled_ - start_);
        told_ = filled_;
        return Keep(wire::Send(fd_, m));
    }
    bool Keep(bool sent) {
        if (!sent) gone_ = true;
        return sent;
    }

    int fd_;
    SharedArea& area_;
    bool gone_ = false;
    std::vector<uint8_t> buffer_;
    bool shared_ = false;                                   // the current frame goes into the area
    bool in_area_ = false;                                  // the last Space was in the area
    uint64_t used_ = 0;                                     // area bytes the page's frames so far take
    uint64_t start_ = 0, end_ = 0, filled_ = 0, told_ = 0;  // the current frame in the area
};

Message Answer(const ScanOutcome& outcome) {
    Message m(Type::Outcome);
    m.PutOutcome(outcome);
    return m;
}

void PutOption(Message& m, const ScanOption& o) {
    for (const std::string* s : {&o.name, &o.title, &o.description, &o.unit}) m.PutText(*s);
    m.PutU8(static_cast<uint8_t>(o.kind));
    m.PutU8(uint8_t(o.advanced) | uint8_t(o.active) << 1 | uint8_t(o.settable) << 2 | uint8_t(o.has_range) << 3);
    m.PutF64(o.min);
    m.PutF64(o.max);
    m.PutF64(o.step);
    m.PutTexts(o.choices);
    m.PutText(o.value);
}

}  // namespace

void ServeScanRequests(int fd, const std::string& soname) {
    SaneLibrary library(soname);
    SaneDevice device(library);
    SharedArea area;
    Message request;
    while (wire::Receive(fd, &request)) {
        wire::Fields in(request);
        Message reply;
        switch (request.type) {
            case Type::List: {
                std::vector<ScanDevice> devices;
                reply = Answer(device.ListDevices(&devices));
                reply.PutU32(static_cast<uint32_t>(devices.size()));
                for (const ScanDevice& d : devices)
                    for (const std::string* s : {&d.name, &d.vendor, &d.model, &d.type}) reply.PutText(*s);
                break;
            }
            case Type::Open: {
                const std::string name = in.Text();
                reply = Answer(in.ok() ? device.Open(name) : ScanFailure("Damaged request"));
                reply.PutText(device.device());
                break;
            }
            case Type::Close:
                device.Close();
                area.Release();
                reply = Answer({});
                break;
            case Type::SetOption: {
                const std::string name = in.Text(), value = in.Text();
                reply = Answer(in.ok() ? device.SetOption(name, value) : ScanFailure("Damaged request"));
                break;
            }
            case Type::GetOption:
                reply = Answer({});
                reply.PutText(device.OptionText(in.Text()));
                break;
            case Type::Choices:
                reply = Answer({});
                reply.PutTexts(device.OptionChoices(in.Text()));
                break;
            case Type::Options: {
                const std::vector<ScanOption> options = device.Options();
                reply = Answer({});
                reply.PutU32(static_cast<uint32_t>(options.size()));
                for (const ScanOption& o : options) PutOption(reply, o);
                break;
            }
            case Type::ScanPage: {
                SocketFrames frames(fd, area);
                double resolution = 72.0;
                const ScanOutcome outcome = device.ScanPage(frames, &resolution);
                if (frames.gone()) return;
                reply = Answer(outcome);
                reply.PutF64(resolution);
                break;
            }
            case Type::EndBatch:
                device.EndBatch();
                reply = Answer({});
                break;
            case Type::Stop:
                // A Stop that crossed the end of its page needs no answer.
                continue;
            default: reply = Answer(ScanFailure("Unknown request")); break;
        }
        if (!wire::Send(fd, reply)) return;
    }
}

}  // namespace kavio::acquire
