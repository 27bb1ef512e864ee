/*
 * Drives one SANE device through the function table of a SaneLibrary. Open picks a device: the
 * given name, then SANE_DEFAULT_DEVICE, then the first listed. The option methods convert between
 * text and SANE values using each option's descriptor. ScanPage runs start, get_parameters and
 * read for each frame of a page and pushes the bytes into a FrameStream. Every SANE status becomes
 * a ScanOutcome through DeviceError. ScanPage also records the threads sane_start created and
 * whether a transfer is under way, so that EndBatch can let those readers settle before it calls
 * sane_cancel.
 */
#include "acquire/helper/sane_device.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "acquire/helper/sane_calls.h"
#include "acquire/helper/sane_library.h"

namespace kavio::acquire {

namespace {

// Case-insensitive equality for ASCII letters only. Lengths are compared first, so the loop never
// reads past the terminator of b: "YES" matches "yes", and "ye" does not.
bool SameText(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Longer than any reader needs to fill its pipe or finish a small page;
// past it the device is told anyway rather than the scan left hanging.
constexpr std::chrono::milliseconds kReaderSettleLimit{2000};

// Maps a SANE frame format to the FrameStream kind codes; gray and any format not listed become 0.
int32_t KindOf(SANE_Frame f) {
    switch (f) {
        case SANE_FRAME_RGB: return 1;
        case SANE_FRAME_RED: return 2;
        case SANE_FRAME_GREEN: return 3;
        case SANE_FRAME_BLUE: return 4;
        default: return 0;
    }
}

}  // namespace

// Cancelled and no-documents are distinct outcomes rather than failures. Any other status becomes
// a failure carrying the library's own text for it after what.
ScanOutcome SaneDevice::DeviceError(const char* what, int status) const {
    const auto st = SANE_Status(status);
    if (st == SANE_STATUS_CANCELLED) return {ScanStatus::Cancelled, {}, 0};
    if (st == SANE_STATUS_NO_DOCS) return {ScanStatus::NoDocuments, {}, 0};
    return ScanFailure(std::string(what) + ": " + library_.calls().strstatus(st));
}

// out is cleared first, so a failed call leaves an empty list. A null list pointer is treated as
// no devices, and null text fields become empty strings.
ScanOutcome SaneDevice::ListDevices(std::vector<ScanDevice>* out) {
    out->clear();
    if (!library_.Load()) return ScanFailure(library_.error());
    const SANE_Device** list = nullptr;
    const SANE_Status st = library_.calls().get_devices(&list, SANE_FALSE);
    if (st != SANE_STATUS_GOOD) return DeviceError("Cannot list the scanners", st);
    for (; list && *list; ++list) {
        const SANE_Device* d = *list;
        out->push_back(
            {d->name ? d->name : "", d->vendor ? d->vendor : "", d->model ? d->model : "", d->type ? d->type : ""});
    }
    return {};
}

// The previous handle is closed even if the new open fails. device_ is only set once sane_open has
// returned a handle.
ScanOutcome SaneDevice::Open(const std::string& name) {
    Close();
    if (!library_.Load()) return ScanFailure(library_.error());
    std::string chosen = name;
    if (chosen.empty()) {
        if (const char* env = std::getenv("SANE_DEFAULT_DEVICE"); env && *env) chosen = env;
    }
    if (chosen.empty()) {
        std::vector<ScanDevice> devices;
        ScanOutcome listed = ListDevices(&devices);
        if (!listed.ok()) return listed;
        if (devices.empty()) return ScanFailure("No scanner found");
        chosen = devices.front().name;
    }
    SANE_Handle h = nullptr;
    const SANE_Status st = library_.calls().open(chosen.c_str(), &h);
    if (st != SANE_STATUS_GOOD) return DeviceError(("Cannot open the scanner " + chosen).c_str(), st);
    handle_ = h;
    device_ = chosen;
    return {};
}

void SaneDevice::Close() {
    if (!handle_) return;
    library_.calls().close(handle_);
    handle_ = nullptr;
    device_.clear();
}

// Starts at 1 because SANE reserves option 0 for the option count. Walks descriptors until the
// backend returns null, so each lookup costs one pass over the options.
int SaneDevice::FindOption(const std::string& name) const {
    if (!handle_) return -1;
    const auto& c = library_.calls();
    for (SANE_Int i = 1;; ++i) {
        const SANE_Option_Descriptor* d = c.get_option_descriptor(handle_, i);
        if (!d) return -1;
        if (d->name && name == d->name) return i;
    }
}

ScanOutcome SaneDevice::SetOption(const std::string& name, const std::string& value) {
    if (!handle_) return ScanFailure("No scanner is open");
    const int index = FindOption(name);
    if (index < 0) return ScanFailure("The scanner has no option " + name);
    const auto& c = library_.calls();
    const SANE_Option_Descriptor* d = c.get_option_descriptor(handle_, index);
    // Checked before the value is parsed, so an inactive option is refused even when the text is
    // valid.
    if (!SANE_OPTION_IS_ACTIVE(d->cap) || !SANE_OPTION_IS_SETTABLE(d->cap))
        return ScanFailure("The option " + name + " cannot be set now");
    SANE_Status st = SANE_STATUS_INVAL;
    SANE_Int info = 0;
    char* end = nullptr;
    switch (d->type) {
        case SANE_TYPE_BOOL: {
            SANE_Bool b;
            if (SameText(value, "yes") || value == "1" || SameText(value, "true")) b = SANE_TRUE;
            else if (SameText(value, "no") || value == "0" || SameText(value, "false")) b = SANE_FALSE;
            else return ScanFailure("The option " + name + " takes yes or no, not " + value);
            st = c.control_option(handle_, index, SANE_ACTION_SET_VALUE, &b, &info);
            break;
        }
        case SANE_TYPE_INT:
        case SANE_TYPE_FIXED: {
            const double v = std::strtod(value.c_str(), &end);
            // The limits keep the stored word within 32 bits. INT allows up to 32767*65536
            // (2147418112) before lround. FIXED allows up to 32767, which is that same bound once
            // SANE_FIX multiplies by 65536. "40000" is therefore refused for a fixed option but
            // accepted for an int.
            if (value.empty() || *end || !std::isfinite(v) ||
                std::fabs(v) > 32767.0 * (d->type == SANE_TYPE_INT ? 65536 : 1))
                return ScanFailure("The option " + name + " takes a number, not " + value);
            // Array options (gamma tables) are not set from text.
            if (d->size != SANE_Int(sizeof(SANE_Word)))
                return ScanFailure("The option " + name + " cannot be set from text");
            // INT rounds to the nearest integer, so "300.6" becomes 301. FIXED keeps the fraction:
            // "12.5" becomes SANE_FIX(12.5), which is 819200.
            SANE_Word w = d->type == SANE_TYPE_INT ? SANE_Word(std::lround(v)) : SANE_FIX(v);
            st = c.control_option(handle_, index, SANE_ACTION_SET_VALUE, &w, &info);
            break;
        }
        case SANE_TYPE_STRING: {
            std::string chosen = value;
            if (d->constraint_type == SANE_CONSTRAINT_STRING_LIST) {
                bool found = false;
                for (const SANE_String_Const* s = d->constraint.string_list; *s; ++s)
                    if (SameText(value, *s)) {
                        // The backend's own spelling is sent, so "color" typed by the user goes
                        // out as the list entry "Color".
                        chosen = *s;
                        found = true;
                        break;
                    }
                if (!found) return ScanFailure("The option " + name + " does not offer " + value);
            }
            // The value plus its terminator must fit in the option's declared size. The buffer is
            // zero-filled to that full size, because control_option takes size bytes.
            if (chosen.size() + 1 > std::size_t(d->size)) return ScanFailure("The value for " + name + " is too long");
            std::vector<char> buf(std::size_t(d->size), '\0');
            std::memcpy(buf.data(), chosen.data(), chosen.size());
            st = c.control_option(handle_, index, SANE_ACTION_SET_VALUE, buf.data(), &info);
            break;
        }
        default: return ScanFailure("The option " + name + " cannot be set from text");
    }
    if (st != SANE_STATUS_GOOD) return DeviceError(("Cannot set " + name).c_str(), st);
    return {};
}

// A negative index (FindOption missing), a closed device, an inactive option or a failed get all
// yield empty text. The buffer has one byte beyond size, so a string value always ends in a
// terminator.
std::string SaneDevice::OptionTextAt(int index) {
    if (index < 0 || !handle_) return {};
    const auto& c = library_.calls();
    const SANE_Option_Descriptor* d = c.get_option_descriptor(handle_, index);
    if (!SANE_OPTION_IS_ACTIVE(d->cap) || d->size <= 0) return {};
    std::vector<char> buf(std::size_t(d->size) + 1, '\0');
    if (c.control_option(handle_, index, SANE_ACTION_GET_VALUE, buf.data(), nullptr) != SANE_STATUS_GOOD) return {};
    SANE_Word w;
    std::memcpy(&w, buf.data(), sizeof w);
    switch (d->type) {
        case SANE_TYPE_STRING: return std::string(buf.data());
        case SANE_TYPE_BOOL: return w ? "yes" : "no";
        case SANE_TYPE_INT: return std::to_string(w);
        case SANE_TYPE_FIXED: {
            char text[64];
            // Fixed values print with %g, so SANE_FIX(25.4) reads back as "25.4".
            std::snprintf(text, sizeof text, "%g", SANE_UNFIX(w));
            return text;
        }
        default: return {};
    }
}

// Only string options constrained to a list have choices; any other option, or an unknown name,
// gives an empty vector.
std::vector<std::string> SaneDevice::OptionChoices(const std::string& name) {
    std::vector<std::string> out;
    const int index = FindOption(name);
    if (index < 0) return out;
    const SANE_Option_Descriptor* d = library_.calls().get_option_descriptor(handle_, index);
    if (d->type == SANE_TYPE_STRING && d->constraint_type == SANE_CONSTRAINT_STRING_LIST)
        for (const SANE_String_Const* s = d->constraint.string_list; *s; ++s) out.emplace_back(*s);
    return out;
}

namespace {
// Units with no text here, such as SANE_UNIT_NONE, give an empty string.
const char* UnitText(SANE_Unit unit) {
    switch (unit) {
        case SANE_UNIT_PIXEL: return "pixel";
        case SANE_UNIT_BIT: return "bit";
        case SANE_UNIT_MM: return "mm";
        case SANE_UNIT_DPI: return "dpi";
        case SANE_UNIT_PERCENT: return "%";
        case SANE_UNIT_MICROSECOND: return "us";
        default: return "";
    }
}

std::string NumberText(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}
}  // namespace

// Lists every named, settable option whose value is a single bool, int or fixed word, or a string.
// Numeric arrays are skipped, so each listed option can be shown and read as one text value.
std::vector<ScanOption> SaneDevice::Options() {
    std::vector<ScanOption> out;
    if (!handle_) return out;
    const auto& c = library_.calls();
    for (SANE_Int i = 1;; ++i) {
        const SANE_Option_Descriptor* d = c.get_option_descriptor(handle_, i);
        if (!d) break;
        if (!d->name || !*d->name || !SANE_OPTION_IS_SETTABLE(d->cap)) continue;
        ScanOption o;
        switch (d->type) {
            case SANE_TYPE_BOOL: o.kind = ScanOption::Kind::Switch; break;
            case SANE_TYPE_INT: o.kind = ScanOption::Kind::Integer; break;
            case SANE_TYPE_FIXED: o.kind = ScanOption::Kind::Fixed; break;
            case SANE_TYPE_STRING: o.kind = ScanOption::Kind::Text; break;
            default: continue;  // buttons and group titles carry no value
        }
        if (d->type != SANE_TYPE_STRING && d->size != SANE_Int(sizeof(SANE_Word))) continue;
        o.name = d->name;
        o.title = d->title ? d->title : d->name;
        o.description = d->desc ? d->desc : "";
        o.unit = UnitText(d->unit);
        o.advanced = (d->cap & SANE_CAP_ADVANCED) != 0;
        o.active = SANE_OPTION_IS_ACTIVE(d->cap);
        o.settable = true;
        const bool fixed = d->type == SANE_TYPE_FIXED;
        // Fixed bounds and step are unfixed into doubles, so a range of 0..SANE_FIX(215.9) is
        // reported as 0..215.9.
        if (d->constraint_type == SANE_CONSTRAINT_RANGE && d->constraint.range) {
            const SANE_Range* r = d->constraint.range;
            o.has_range = true;
            o.min = fixed ? SANE_UNFIX(r->min) : r->min;
            o.max = fixed ? SANE_UNFIX(r->max) : r->max;
            o.step = fixed ? SANE_UNFIX(r->quant) : r->quant;
        } else if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST && d->constraint.word_list) {
            // The first word counts the ones that follow.
            const SANE_Word* w = d->constraint.word_list;
            // A list {3, 75, 150, 300} yields the choices "75", "150" and "300".
            for (SANE_Word k = 1; k <= w[0]; ++k)
                o.choices.push_back(fixed ? NumberText(SANE_UNFIX(w[k])) : std::to_string(w[k]));
        } else if (d->constraint_type == SANE_CONSTRAINT_STRING_LIST && d->constraint.string_list) {
            for (const SANE_String_Const* t = d->constraint.string_list; *t; ++t) o.choices.emplace_back(*t);
        }
        // Inactive options keep an empty value.
        if (o.active) o.value = OptionTextAt(i);
        out.push_back(std::move(o));
    }
    return out;
}

// Loops once per frame until the parameters mark the last one. A gray or RGB page ends after one
// pass; a red/green/blue page takes three. Each sane_start is bracketed by ReaderThreads so the
// threads it began are known. Any false return from the FrameStream ends the page as cancelled.
ScanOutcome SaneDevice::ScanPage(FrameStream& out, double* resolution) {
    if (!handle_) return ScanFailure("No scanner is open");
    const auto& c = library_.calls();
    for (bool first = true;; first = false) {
        readers_.Before();
        SANE_Status st = c.start(handle_);
        readers_.After();
        // Tells EndBatch whether a frame may be stopped mid-transfer. It is cleared again at EOF.
        transferring_ = st == SANE_STATUS_GOOD;
        if (st != SANE_STATUS_GOOD) {
            // The feeder running empty before the first frame is a normal end.
            if (!first && st == SANE_STATUS_NO_DOCS) st = SANE_STATUS_IO_ERROR;
            return DeviceError("Scanner error", st);
        }
        SANE_Parameters p{};
        st = c.get_parameters(handle_, &p);
        if (st != SANE_STATUS_GOOD) return DeviceError("Scanner error", st);
        if (!out.Frame(KindOf(p.format), p.bytes_per_line, p.pixels_per_line, p.depth, p.lines, p.last_frame))
            return {ScanStatus::Cancelled, {}, 0};
        for (;;) {
            if (out.Stopped()) return {ScanStatus::Cancelled, {}, 0};
            std::size_t room = 0;
            uint8_t* space = out.Space(&room);
            SANE_Int got = 0;
            // Each read is capped both by the room the stream offers and by 1 MiB, so the length
            // always fits in a SANE_Int.
            st = c.read(handle_, space, SANE_Int(std::min<std::size_t>(room, 1u << 20)), &got);
            if (st == SANE_STATUS_EOF) {
                transferring_ = false;
                if (!out.FrameEnd()) return {ScanStatus::Cancelled, {}, 0};
                break;
            }
            if (st != SANE_STATUS_GOOD) return DeviceError("Scanner error", st);
            if (got > 0 && !out.Placed(std::size_t(got))) return {ScanStatus::Cancelled, {}, 0};
        }
        // A multi-frame page restarts the device for its next frame with a new sane_start.
        if (p.last_frame) break;
    }
    *resolution = 72.0;
    // Read after the scan. The page keeps 72 dpi when the option is missing, empty or not
    // positive.
    if (const std::string dpi = OptionText("resolution"); !dpi.empty()) {
        const double v = std::strtod(dpi.c_str(), nullptr);
        if (v > 0) *resolution = v;
    }
    return {};
}

// sane_cancel is called even when no transfer is running, which ends the batch on the device. When
// a frame was left mid-transfer, the readers get up to kReaderSettleLimit to settle. The Settle
// result is ignored, so the cancel still goes out after a timeout.
void SaneDevice::EndBatch() {
    if (!handle_) return;
    if (transferring_) {
        // The device's cancel may stop its reader asynchronously: wait until
        // the reader can be stopped without holding the allocator's lock.
        readers_.Settle(kReaderSettleLimit);
        transferring_ = false;
    }
    readers_.Clear();
    library_.calls().cancel(handle_);
}

}  // namespace kavio::acquire
