#include "acquire/helper/scan_helper.h"

#include <poll.h>

#include "acquire/helper/sane_device.h"
#include "acquire/helper/sane_library.h"
#include "acquire/helper/scan_wire.h"

namespace kavio::acquire {

namespace {

using wire::Message;
using wire::Type;

// Frames go to the program as they are read; between reads a Stop from the
// program (or its end of the connection closing) ends the page.
class SocketFrames : public FrameStream {
public:
    explicit SocketFrames(int fd) : fd_(fd) {}
    bool Frame(int32_t kind, int32_t bytes_per_line, int32_t pixels_per_line, int32_t depth, int32_t lines,
               bool last) override {
        Message m(Type::Frame);
        for (const int32_t v : {kind, bytes_per_line, pixels_per_line, depth, lines}) m.PutI32(v);
        m.PutU8(last ? 1 : 0);
        return Keep(wire::Send(fd_, m));
    }
    bool Data(const uint8_t* data, std::size_t size) override { return Keep(wire::SendData(fd_, data, size)); }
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
    bool Keep(bool sent) {
        if (!sent) gone_ = true;
        return sent;
    }
    int fd_;
    bool gone_ = false;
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
                SocketFrames frames(fd);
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
