// kavio-tool send: hands a request to the running kavio through its instance
// channel, so scripts and other programs can do what window-message senders did.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/instance_channel.h"
#include "tool/command.h"

namespace {

using kavio::platform::InstanceClient;
using kavio::platform::InstanceRequest;
using kavio::platform::PackStrings;

// Accepts only a whole base-10 number in [min, max]: empty text or any character left after the
// digits fails, so "12x" and "" give false and leave out untouched.
bool ParseInt(const std::string& text, long min, long max, std::int32_t& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || v < min || v > max) return false;
    out = static_cast<std::int32_t>(v);
    return true;
}

// Copies at most size - 1 bytes, so the field's last byte keeps the zero the caller filled the
// block with and the string stays terminated; a longer string would be cut, which is why callers
// refuse paths over 255 bytes first.
void PutString(std::vector<char>& block, std::size_t at, std::size_t size, const std::string& s) {
    std::memcpy(block.data() + at, s.data(), std::min(s.size(), size - 1));
}

// Writes v as four bytes, low byte first, whatever the host byte order: 258 becomes 02 01 00 00
// and -1 becomes FF FF FF FF.
void PutLe32(std::vector<char>& block, std::size_t at, std::int32_t v) {
    auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) block[at + static_cast<std::size_t>(i)] = static_cast<char>((u >> (8 * i)) & 0xFF);
}

// Builds the data block of a request from its arguments; false with a message on bad input.
bool BuildData(std::int32_t code, const std::vector<std::string>& args, std::vector<char>& data) {
    // Each code listed here gets its own layout; any other code packs its arguments as strings
    // with the flag false.
    switch (code) {
        case 1000:
        case 1200:
            if (args.size() > 1) {
                std::fprintf(stderr, "kavio-tool send: request %d takes one path\n", code);
                return false;
            }
            // With no argument a single empty string is packed, so the block always holds exactly
            // one entry.
            data = PackStrings(args.empty() ? std::vector<std::string>{""} : args, false);
            return true;
        case 1100:
        case 4321: data = PackStrings(args, true); return true;
        case 2000: {
            // INPUT OUTPUT LEFT TOP RIGHT BOTTOM WIDTH_CM DPI
            if (args.size() != 8) {
                std::fprintf(stderr, "kavio-tool send 2000: INPUT OUTPUT LEFT TOP RIGHT BOTTOM WIDTH_CM DPI\n");
                return false;
            }
            // 540 bytes: INPUT at 0 and OUTPUT at 256, each in a zeroed 256-byte field, then seven
            // 32-bit integers from byte 512.
            data.assign(256 + 256 + 7 * 4, '\0');
            if (args[0].size() > 255 || args[1].size() > 255) {
                std::fprintf(stderr, "kavio-tool send 2000: paths are limited to 255 bytes\n");
                return false;
            }
            PutString(data, 0, 256, args[0]);
            PutString(data, 256, 256, args[1]);
            // Arguments 2 to 6 (LEFT TOP RIGHT BOTTOM WIDTH_CM) land at bytes 512, 516, 520, 524
            // and 528.
            const std::size_t fields[] = {2, 3, 4, 5, 6};
            std::size_t at = 512;
            for (std::size_t i : fields) {
                std::int32_t v = 0;
                // The lower bound is -2147483647, so the most negative 32-bit value is refused.
                if (!ParseInt(args[i], -2147483647L, 2147483647L, v)) {
                    std::fprintf(stderr, "kavio-tool send 2000: '%s' is not a number\n", args[i].c_str());
                    return false;
                }
                PutLe32(data, at, v);
                at += 4;
            }
            at += 4;  // the reserved integer stays 0
            std::int32_t dpi = 0;
            // DPI goes to byte 536, after the reserved integer at 532, and must not be negative.
            if (!ParseInt(args[7], 0, 2147483647L, dpi)) {
                std::fprintf(stderr, "kavio-tool send 2000: '%s' is not a resolution\n", args[7].c_str());
                return false;
            }
            PutLe32(data, at, dpi);
            return true;
        }
        case 3000: {
            // SOURCE RESULT: 4 bytes, the source path, the result path at byte 260.
            if (args.size() != 2 || args[0].size() > 255 || args[1].size() > 255) {
                std::fprintf(stderr, "kavio-tool send 3000: SOURCE RESULT (each at most 255 bytes)\n");
                return false;
            }
            // 516 bytes: four zero bytes, SOURCE at 4, RESULT at 260.
            data.assign(4 + 256 + 256, '\0');
            PutString(data, 4, 256, args[0]);
            PutString(data, 260, 256, args[1]);
            return true;
        }
        default: data = PackStrings(args, false); return true;
    }
}

int RunSend(const std::vector<std::string>& args) {
    if (args.empty()) {
        std::fprintf(stderr, "usage: kavio-tool send CODE [--data N] ARG...   (CODE 'probe' only probes)\n");
        return 2;
    }
    // "probe" is matched before the code is parsed, so it never reaches the number check.
    if (args[0] == "probe") {
        if (!InstanceClient().Probe()) {
            std::fprintf(stderr, "kavio-tool send: no running kavio answered\n");
            return 1;
        }
        std::printf("%d\n", kavio::platform::kProbeAnswer);
        return 0;
    }
    InstanceRequest request;
    // Exit code 2 means bad arguments; 1 means no running kavio answered.
    if (!ParseInt(args[0], 0, 2147483647L, request.code)) {
        std::fprintf(stderr, "kavio-tool send: '%s' is not a request code\n", args[0].c_str());
        return 2;
    }
    std::vector<std::string> rest;
    for (std::size_t i = 1; i < args.size(); ++i) {
        // --data takes the next word as the request's integer; a --data with nothing after it is
        // kept as an ordinary argument.
        if (args[i] == "--data" && i + 1 < args.size()) {
            if (!ParseInt(args[i + 1], -2147483647L, 2147483647L, request.data)) {
                std::fprintf(stderr, "kavio-tool send: '%s' is not a number\n", args[i + 1].c_str());
                return 2;
            }
            ++i;
            continue;
        }
        rest.push_back(args[i]);
    }
    if (!BuildData(request.code, rest, request.bytes)) return 2;
    std::optional<std::int32_t> answer = InstanceClient().Send(request);
    if (!answer) {
        std::fprintf(stderr, "kavio-tool send: no running kavio answered\n");
        return 1;
    }
    // The instance's answer is printed as a decimal number on standard output.
    std::printf("%d\n", *answer);
    return 0;
}

}  // namespace

KAVIO_TOOL_COMMAND(send, "send", "send CODE [--data N] ARG...  hand a request to the running kavio", RunSend);
