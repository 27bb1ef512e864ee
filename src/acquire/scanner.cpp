/*
 * Drives a scanner through a helper process that speaks wire messages: each request gets one
 * Outcome message back, and the fields after that outcome are left for the caller. Connect starts
 * the helper on demand and replays Open and the recorded settings_, so a restarted helper matches
 * the lost one; Call is Connect followed by Exchange. ScanOnePage consumes a stream of Frame,
 * Data, Placed and Outcome messages and feeds a PageAssembler from message bodies or the shared
 * area_. Acquire repeats this per page while the source is a feeder, and a cancel becomes a Stop
 * request with a deadline.
 */
#include "acquire/scanner.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

namespace kavio::acquire {

namespace {

using wire::Fields;
using wire::Message;
using wire::Type;

// Both strings are taken by value so lowering them leaves the caller's text alone. Only ASCII
// letters are folded.
bool ContainsText(std::string hay, std::string needle) {
    for (auto* s : {&hay, &needle})
        for (char& c : *s)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return hay.find(needle) != std::string::npos;
}

// How often a waiting transfer looks at the cancel flags.
constexpr std::chrono::milliseconds kCancelPoll{50};

// The texts are written in the order given, which must be the order the helper reads them.
Message Request(Type type, std::initializer_list<const std::string*> texts = {}) {
    Message m(type);
    for (const std::string* t : texts) m.PutText(*t);
    return m;
}

// A negative descriptor means none was passed with the message.
void CloseQuietly(int fd) {
    if (fd >= 0) ::close(fd);
}

ScanOutcome Damaged() { return ScanFailure("The scanner helper sent a damaged answer"); }

// The field order must match what the helper writes: four texts, a kind byte, a flag byte, three
// doubles, the choice list, then the value. An unknown kind reads as Text, and flag bits 1, 2, 4
// and 8 give advanced, active, settable and has_range.
ScanOption ReadOption(Fields& f) {
    ScanOption o;
    for (std::string* s : {&o.name, &o.title, &o.description, &o.unit}) *s = f.Text();
    const uint8_t kind = f.U8();
    o.kind = kind <= uint8_t(ScanOption::Kind::Text) ? ScanOption::Kind(kind) : ScanOption::Kind::Text;
    const uint8_t flags = f.U8();
    o.advanced = flags & 1;
    o.active = flags & 2;
    o.settable = flags & 4;
    o.has_range = flags & 8;
    o.min = f.F64();
    o.max = f.F64();
    o.step = f.F64();
    o.choices = f.Texts();
    o.value = f.Text();
    return o;
}

}  // namespace

Scanner::Scanner(ScannerSetup setup) : setup_(std::move(setup)) {}

// Close runs first so the device is closed while the helper still answers. Finish then allows the
// helper two seconds to end.
Scanner::~Scanner() {
    Close();
    helper_.Finish(std::chrono::seconds(2));
}

// The area is released because its mapping belongs to the dead helper. The helper's end reason is
// appended only when ended() reports one.
ScanOutcome Scanner::HelperLost() {
    helper_.Kill();
    area_.Release();
    std::string how = helper_.ended();
    return ScanFailure("The scanner helper stopped" + (how.empty() ? std::string() : " (" + how + ")"));
}

// The exchange sends the request, optionally waits answer_limit_ for a reply, then receives it. A
// send failure, a timeout, a receive failure or a non-Outcome message all count as a lost helper.
ScanOutcome Scanner::Exchange(const Message& request, Message* reply, bool limited) {
    if (!wire::Send(helper_.fd(), request)) return HelperLost();
    if (limited && !helper_.WaitReadable(answer_limit_)) return HelperLost();
    // A stray Stop's page answer cannot be waiting here: pages are read to
    // their Outcome before any other request goes out.
    if (!wire::Receive(helper_.fd(), reply) || reply->type != Type::Outcome) return HelperLost();
    // Ordinary replies carry no descriptor, so any that arrives is closed rather than leaked.
    CloseQuietly(std::exchange(reply->passed, -1));
    Fields f(*reply);
    ScanOutcome outcome = f.Outcome();
    if (!f.ok()) return Damaged();
    // Leave only what follows the outcome for the caller to read.
    reply->body.erase(reply->body.begin(), reply->body.end() - static_cast<std::ptrdiff_t>(f.left()));
    return outcome;
}

ScanOutcome Scanner::Connect() {
    // A running helper needs nothing, and the default outcome is Ok.
    if (helper_.running()) return {};
    std::string error;
    const std::string program = setup_.helper.empty() ? FindScanHelper(&error) : setup_.helper;
    if (program.empty()) return ScanFailure(error);
    // A new helper brings an area of its own.
    area_.Release();
    if (!helper_.Start(program, setup_.library, &error)) return ScanFailure(error);
    // With no device open there is nothing to restore.
    if (device_.empty()) return {};
    // A new helper after one that was lost: the device comes back as it was.
    Message reply;
    ScanOutcome r = Exchange(Request(Type::Open, {&device_}), &reply);
    // Settings are replayed in their stored order, and the replay stops at the first failure.
    for (std::size_t i = 0; r.ok() && i < settings_.size(); ++i)
        r = Exchange(Request(Type::SetOption, {&settings_[i].first, &settings_[i].second}), &reply);
    // After a failed restore the device is forgotten, so later calls report that no scanner is
    // open instead of replaying again.
    if (!r.ok()) {
        device_.clear();
        settings_.clear();
    }
    return r;
}

ScanOutcome Scanner::Call(const Message& request, Message* reply) {
    ScanOutcome r = Connect();
    return r.ok() ? Exchange(request, reply) : r;
}

ScanOutcome Scanner::ListDevices(std::vector<ScanDevice>* out) {
    out->clear();
    Message reply;
    ScanOutcome r = Call(Request(Type::List), &reply);
    if (!r.ok()) return r;
    Fields f(reply);
    const uint32_t n = f.U32();
    // The loop stops early once f fails, so a truncated reply cannot produce a long run of empty
    // entries.
    for (uint32_t i = 0; i < n && f.ok(); ++i) {
        ScanDevice d;
        for (std::string* s : {&d.name, &d.vendor, &d.model, &d.type}) *s = f.Text();
        out->push_back(std::move(d));
    }
    if (!f.ok()) {
        out->clear();
        return Damaged();
    }
    return r;
}

ScanOutcome Scanner::Open(const std::string& name) {
    // Closing first ends the previous device and drops its settings, so they are not replayed onto
    // the new one.
    Close();
    Message reply;
    ScanOutcome r = Call(Request(Type::Open, {&name}), &reply);
    if (!r.ok()) return r;
    Fields f(reply);
    // The helper answers with the name it actually opened, which matters when name was empty. That
    // name is kept for replay after a restart.
    std::string chosen = f.Text();
    if (!f.ok() || chosen.empty()) return Damaged();
    device_ = std::move(chosen);
    return r;
}

void Scanner::Close() {
    if (helper_.running() && !device_.empty()) {
        Message reply;
        // The exchange is limited so that a backend hanging on close gets the helper killed. The
        // local state is cleared either way.
        Exchange(Request(Type::Close), &reply, true);
    }
    device_.clear();
    settings_.clear();
    area_.Release();
}

// Cancel only raises the flag, which ScanOnePage polls through Stopping().
void Scanner::Cancel() { cancelled_ = true; }

ScanOutcome Scanner::SetOption(const std::string& name, const std::string& value) {
    if (device_.empty()) return ScanFailure("No scanner is open");
    Message reply;
    ScanOutcome r = Call(Request(Type::SetOption, {&name, &value}), &reply);
    // Kept in the order of their last setting, so a new helper can be brought
    // to the same state; an option set again moves to the end, which keeps the
    // list as short as the device's options however long the session.
    if (r.ok()) {
        // For example, with settings a=1 and b=2, setting a=3 leaves the list as b=2, a=3.
        std::erase_if(settings_, [&](const auto& s) { return s.first == name; });
        settings_.emplace_back(name, value);
    }
    return r;
}

std::string Scanner::OptionText(const std::string& name) {
    if (device_.empty()) return {};
    Message reply;
    // Any failure gives the same empty text as an absent or inactive option.
    if (!Call(Request(Type::GetOption, {&name}), &reply).ok()) return {};
    Fields f(reply);
    std::string value = f.Text();
    return f.ok() ? value : std::string();
}

std::vector<std::string> Scanner::OptionChoices(const std::string& name) {
    if (device_.empty()) return {};
    Message reply;
    if (!Call(Request(Type::Choices, {&name}), &reply).ok()) return {};
    Fields f(reply);
    std::vector<std::string> out = f.Texts();
    return f.ok() ? out : std::vector<std::string>();
}

std::vector<ScanOption> Scanner::Options() {
    std::vector<ScanOption> out;
    if (device_.empty()) return out;
    Message reply;
    if (!Call(Request(Type::Options), &reply).ok()) return out;
    Fields f(reply);
    const uint32_t n = f.U32();
    for (uint32_t i = 0; i < n && f.ok(); ++i) out.push_back(ReadOption(f));
    // A single damaged option empties the whole list rather than returning part of it.
    if (!f.ok()) out.clear();
    return out;
}

bool Scanner::SourceIsFeeder() {
    const std::string source = OptionText("source");
    // The match is case-insensitive on substrings, so "ADF Front" counts as a feeder and "Flatbed"
    // does not.
    return ContainsText(source, "adf") || ContainsText(source, "feeder") || ContainsText(source, "duplex");
}

ScanOutcome Scanner::ScanOnePage(ScannedPage* page) {
    if (ScanOutcome r = Connect(); !r.ok()) return r;
    if (!wire::Send(helper_.fd(), Message(Type::ScanPage))) return HelperLost();
    PageAssembler assembler(memory_limit_);
    bool framed = false;
    // Once stopping, the helper is asked to end the page and what it still
    // sends is dropped; a helper that does not end it in time is killed.
    bool stopping = false;
    ScanOutcome stopped;
    auto deadline = std::chrono::steady_clock::time_point::max();
    // Only the first reason to stop is kept, and later calls do nothing. The frame area is closed
    // before Stop is sent, and the deadline runs from that moment.
    const auto stop = [&](ScanOutcome why) {
        if (stopping) return;
        stopping = true;
        stopped = std::move(why);
        deadline = std::chrono::steady_clock::now() + answer_limit_;
        area_.EndFrame();
        wire::Send(helper_.fd(), Message(Type::Stop));
    };
    Message m;
    for (;;) {
        // The flags are checked on every pass, so at least every kCancelPoll while the helper is
        // silent.
        if (Stopping()) stop({ScanStatus::Cancelled, {}, 0});
        if (!helper_.WaitReadable(kCancelPoll)) {
            // Before any stop the deadline is time_point::max(), so a slow scan is waited for
            // indefinitely. After a stop, a helper silent past answer_limit_ is killed.
            if (std::chrono::steady_clock::now() < deadline) continue;
            helper_.Kill();
            return stopped;
        }
        if (!wire::Receive(helper_.fd(), &m)) {
            // A broken connection after Stop counts as the stop's end; without a stop it means the
            // helper is lost.
            if (!stopping) return HelperLost();
            helper_.Kill();
            return stopped;
        }
        const int passed = std::exchange(m.passed, -1);
        // A descriptor is kept only for a Frame received while not stopping; every other message's
        // descriptor is closed.
        if (stopping || m.type != Type::Frame) CloseQuietly(passed);
        if (stopping) {
            // While stopping, messages are dropped until the Outcome. The page then ends with the
            // stop's reason, not the helper's.
            if (m.type == Type::Outcome) return stopped;
            continue;
        }
        Fields f(m);
        switch (m.type) {
            case Type::Frame: {
                const int32_t kind = f.I32(), bytes_per_line = f.I32(), pixels = f.I32(), depth = f.I32();
                const int32_t lines = f.I32();
                f.U8();  // last frame: the Outcome ends the page
                const bool shared = f.U8() != 0;
                const uint64_t offset = f.U64();
                // The shared flag must agree with whether a descriptor came along, and the kind
                // must lie between Gray and Blue.
                if (!f.ok() || kind < 0 || kind > int32_t(FrameKind::Blue) || shared != (passed >= 0)) {
                    CloseQuietly(passed);
                    stop(Damaged());
                    break;
                }
                // The previous frame is closed before the next begins, as in a three-pass colour
                // page that sends red, green and blue frames.
                if (framed) assembler.EndFrame();
                framed = true;
                area_.EndFrame();
                if (!assembler.BeginFrame({FrameKind(kind), bytes_per_line, pixels, depth}, lines)) {
                    CloseQuietly(passed);
                    stop(ScanFailure(assembler.error()));
                } else if (shared &&
                           !area_.BeginFrame(passed, offset, uint64_t(bytes_per_line) * uint64_t(std::max(lines, 0)))) {
                    stop(Damaged());
                }
                break;
            }
            case Type::Placed: {
                // Placed reports bytes the helper wrote into the shared area. area_.Take passes
                // them to the assembler, and assembled turns false when the assembler refuses
                // them.
                const uint64_t placed = f.U64();
                bool assembled = true;
                if (!f.ok() || !area_.Take(placed, assembler, &assembled)) stop(Damaged());
                else if (!assembled) stop(ScanFailure(assembler.error()));
                break;
            }
            case Type::Data:
                // Data before any Frame has no format to be read with.
                if (!framed) stop(Damaged());
                else if (!assembler.Append(m.body.data(), m.body.size())) stop(ScanFailure(assembler.error()));
                break;
            case Type::Outcome: {
                area_.EndFrame();
                ScanOutcome outcome = f.Outcome();
                const double resolution = f.F64();
                if (!f.ok()) return Damaged();
                // Cancelled, NoDocuments and Error outcomes are returned as they are, with no
                // page.
                if (outcome.status != ScanStatus::Ok) return outcome;
                if (framed) assembler.EndFrame();
                if (!assembler.Finish(page)) return ScanFailure(assembler.error());
                // A resolution that is not positive falls back to 72.
                page->resolution = resolution > 0 ? resolution : 72.0;
                return {};
            }
            default: stop(Damaged()); break;
        }
    }
}

void Scanner::EndBatch() {
    Message reply;
    // The exchange is limited so that a backend hanging at the end of a batch gets its helper
    // killed.
    if (helper_.running()) Exchange(Message(Type::EndBatch), &reply, true);
}

ScanOutcome Scanner::Acquire(const PageSink& sink, const std::atomic<bool>* stop) {
    if (device_.empty()) return ScanFailure("No scanner is open");
    // The flag is reset here so that a Cancel from an earlier batch does not end this one.
    cancelled_ = false;
    if (stop && *stop) return {ScanStatus::Cancelled, {}, 0};
    stop_ = stop;
    ScanOutcome total;
    // Whether the source is a feeder is decided once, before the first page.
    const bool feeder = SourceIsFeeder();
    for (;;) {
        ScannedPage page;
        ScanOutcome one = ScanOnePage(&page);
        if (one.status != ScanStatus::Ok) {
            total.status = one.status;
            total.message = one.message;
            // An empty feeder after the first page ends the batch normally.
            if (one.status == ScanStatus::NoDocuments && total.pages > 0) total.status = ScanStatus::Ok;
            break;
        }
        ++total.pages;
        // A sink returning false or a non-feeder source ends the batch after this page.
        if (!sink(page) || !feeder) break;
    }
    // EndBatch runs on every way out of the loop, errors included. stop_ is cleared so that
    // Stopping() no longer reads the caller's flag.
    EndBatch();
    stop_ = nullptr;
    return total;
}

}  // namespace kavio::acquire
