#include "imaging/raw_decoder.h"

#include <dlfcn.h>
#include <libraw/libraw.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "imaging/jpeg_codec.h"
#include "imaging/pixel_order.h"
#include "imaging/resample.h"

namespace kavio::imaging {

// The entry points of LibRaw's C interface; only the prototypes come from the
// header, the code is found with dlsym.
// clang-format off
#define KAVIO_RAW_FUNCTIONS(X)                                                                    \
    X(libraw_init) X(libraw_open_file) X(libraw_unpack) X(libraw_unpack_thumb)                     \
    X(libraw_dcraw_process) X(libraw_dcraw_make_mem_image) X(libraw_dcraw_make_mem_thumb)          \
    X(libraw_dcraw_clear_mem) X(libraw_close) X(libraw_set_dataerror_handler)                     \
    X(libraw_set_memerror_handler) X(libraw_set_progress_handler)
// clang-format on

struct RawCalls {
#define KAVIO_RAW_POINTER(name) decltype(&::name) name = nullptr;
    KAVIO_RAW_FUNCTIONS(KAVIO_RAW_POINTER)
#undef KAVIO_RAW_POINTER
};

namespace {

// dlopen counts its handles, but the binding is made once per process and
// library name and never closed: the library may keep threads of its own.
const RawCalls* Bind(const std::string& soname) {
    static std::mutex lock;
    static std::map<std::string, std::unique_ptr<RawCalls>> bound;
    const std::lock_guard<std::mutex> guard(lock);
    if (const auto it = bound.find(soname); it != bound.end()) return it->second.get();
    std::unique_ptr<RawCalls> calls;
    if (void* lib = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        calls = std::make_unique<RawCalls>();
        bool complete = true;
#define KAVIO_RAW_RESOLVE(name)                                             \
    calls->name = reinterpret_cast<decltype(&::name)>(::dlsym(lib, #name)); \
    complete = complete && calls->name != nullptr;
        KAVIO_RAW_FUNCTIONS(KAVIO_RAW_RESOLVE)
#undef KAVIO_RAW_RESOLVE
        if (!complete) calls.reset();
    }
    return (bound[soname] = std::move(calls)).get();
}

// What the library's callbacks report back to the decode.
struct DecodeState {
    const ProgressFn* progress = nullptr;
    int32_t rows = 1;
    bool data_error = false;
    bool cancelled = false;
};

// LibRaw's own handlers print to standard error and let a damaged file
// decode as if it were whole; these only mark the decode as failed.
void OnDataError(void* data, const char*, const int) { static_cast<DecodeState*>(data)->data_error = true; }
void OnMemoryError(void* data, const char*, const char*) { static_cast<DecodeState*>(data)->data_error = true; }

// The library's stages fill the first half of the progress, the copy into
// our rows the second.
int OnProgress(void* data, enum LibRaw_progress stage, int, int) {
    auto* state = static_cast<DecodeState*>(data);
    if (!state->progress) return 0;
    const int step = std::min(static_cast<int>(std::bit_width(static_cast<unsigned>(stage))), 20);
    if ((*state->progress)(state->rows / 2 * step / 20, state->rows)) return 0;
    state->cancelled = true;
    return 1;
}

// LibRaw's flip code (bit 4 transposes, 2 turns rows over, 1 mirrors) as the
// Exif orientation that ApplyOrientation knows.
int OrientationOfFlip(int flip) {
    static constexpr int kOrientation[8] = {1, 2, 4, 3, 5, 8, 6, 7};
    return kOrientation[flip & 7];
}

class Session {
public:
    explicit Session(const RawCalls& c) : c_(c), raw_(c.libraw_init(0)) {}
    ~Session() {
        if (raw_) c_.libraw_close(raw_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    libraw_data_t* get() const { return raw_; }

private:
    const RawCalls& c_;
    libraw_data_t* raw_;
};

struct MemImage {
    const RawCalls& c;
    libraw_processed_image_t* image = nullptr;
    ~MemImage() {
        if (image) c.libraw_dcraw_clear_mem(image);
    }
};

// Copies 8-bit top-down RGB or gray rows into a bottom-up B,G,R or gray
// block, in eight bands so the progress line moves. The band ends are
// clamped: the last bands of a picture under 28 rows would start past its end.
DecodedImage CopyRows(MemoryAccount& account, const libraw_processed_image_t& src, DecodeState* state) {
    const int channels = src.colors == 1 ? 1 : 3;
    if (src.bits != 8 || (src.colors != 1 && src.colors != 3) || src.width == 0 || src.height == 0) return {};
    const int32_t w = src.width, h = src.height;
    const std::size_t src_stride = std::size_t(w) * src.colors;
    if (src.data_size < src_stride * std::size_t(h)) return {};
    DecodedImage img;
    img.block = AllocPixelBlock(account, w, h, channels);
    if (!img.block) return {};
    img.width = w;
    img.height = h;
    img.channels = channels;
    const int32_t band = (h + 4) / 8;
    for (int k = 0; k < 8; ++k) {
        const int32_t first = std::min(k * band, h);
        const int32_t end = k == 7 ? h : std::min((k + 1) * band, h);
        for (int32_t y = first; y < end; ++y) {
            const uint8_t* in = src.data + src_stride * std::size_t(y);
            uint8_t* out = img.top_row(y);
            if (channels == 1) std::memcpy(out, in, std::size_t(w));
            else SwapRedBlue(in, out, std::size_t(w));
        }
        if (state && state->progress && !(*state->progress)(state->rows / 2 + state->rows / 2 * end / h, state->rows)) {
            state->cancelled = true;
            return {};
        }
    }
    return img;
}

// Fits LibRaw's 8-bit rows into want x want straight from its buffer:
// averaging boxes of source pixels is as sharp as a windowed filter for the
// half-size picture (at most about twice the box), and skipping the full copy
// keeps previews of raw files as quick as LibRaw's own half-size output.
DecodedImage FitRows(MemoryAccount& account, const libraw_processed_image_t& src, int want, DecodeState* state) {
    if (src.bits != 8 || (src.colors != 1 && src.colors != 3) || src.width == 0 || src.height == 0) return {};
    const int32_t w = src.width, h = src.height;
    const std::size_t src_stride = std::size_t(w) * src.colors;
    if (src.data_size < src_stride * std::size_t(h)) return {};
    int32_t dw = 0, dh = 0;
    FitSize(want, want, w, h, &dw, &dh);
    ResampleSink sink;
    // Colour rows are resampled aside and swapped into place: swapping in
    // place stalls on each store the next load overlaps.
    if (src.colors == 3)
        sink.store = [](const uint8_t* row, uint8_t* out, int32_t width) { SwapRedBlue(row, out, std::size_t(width)); };
    int band = 0;
    if (state->progress)
        sink.rows_done = [&](int32_t rows) {
            // The progress line moves in eighths, as it does for a full-size copy.
            if (rows * 8 < (band + 1) * dh) return true;
            ++band;
            if ((*state->progress)(state->rows / 2 + state->rows / 2 * rows / dh, state->rows)) return true;
            state->cancelled = true;
            return false;
        };
    return ResampleBlock(
        account, w, h, src.colors, [&](int32_t y) { return src.data + src_stride * std::size_t(y); }, dw, dh, kBoxRow,
        sink);
}

DecodedImage EmbeddedThumbnail(const RawCalls& c, NefLibrary& library, libraw_data_t* raw, MemoryAccount& account,
                               int want, DecodeState& state) {
    // The library tells whether there is a usable thumbnail only by reading it.
    ++library.thumbnail_reads;
    if (c.libraw_unpack_thumb(raw) != LIBRAW_SUCCESS || state.data_error) return {};
    int error = 0;
    MemImage thumb{c, c.libraw_dcraw_make_mem_thumb(raw, &error)};
    if (!thumb.image || error != LIBRAW_SUCCESS) return {};
    DecodedImage img;
    if (thumb.image->type == LIBRAW_IMAGE_JPEG) {
        // Usually a full-size preview: DCT scaling brings it near want cheaply.
        img = DecodeJpeg(account, thumb.image->data, thumb.image->data_size, want, nullptr);
        if (img.block && img.channels == 4) return {};
    } else if (thumb.image->type == LIBRAW_IMAGE_BITMAP) {
        img = CopyRows(account, *thumb.image, nullptr);
    }
    if (!img.block) return {};
    // The embedded picture is stored the way the sensor saw it, like the raw data.
    return ApplyOrientation(account, std::move(img), OrientationOfFlip(raw->sizes.flip));
}

}  // namespace

NefLibrary::NefLibrary(std::string soname)
    : soname_(soname.empty() ? "libraw_r.so." + std::to_string(LIBRAW_SHLIB_CURRENT) : std::move(soname)) {}

bool NefLibrary::LoadNefLibrary() {
    if (!tried_) {
        tried_ = true;
        calls_ = Bind(soname_);
    }
    return calls_ != nullptr;
}

DecodedImage DecodeNef(NefLibrary& library, MemoryAccount& account, const std::string& path, int want, ImageInfo* info,
                       const ProgressFn* progress, NefOutcome* outcome) {
    NefOutcome ignored;
    NefOutcome& result = outcome ? *outcome : ignored;
    result = NefOutcome::kFailed;
    if (!library.LoadNefLibrary()) {
        result = NefOutcome::kNotRaw;
        return {};
    }
    const RawCalls& c = *library.calls();
    Session session(c);
    libraw_data_t* raw = session.get();
    if (!raw) return {};
    DecodeState state;
    state.progress = progress;
    c.libraw_set_dataerror_handler(raw, OnDataError, &state);
    c.libraw_set_memerror_handler(raw, OnMemoryError, &state);
    c.libraw_set_progress_handler(raw, OnProgress, &state);
    const int opened = c.libraw_open_file(raw, path.c_str());
    if (opened == LIBRAW_FILE_UNSUPPORTED) result = NefOutcome::kNotRaw;
    if (opened != LIBRAW_SUCCESS || state.data_error || state.cancelled) return {};

    const int flip = raw->sizes.flip;
    int32_t width = raw->sizes.width, height = raw->sizes.height;
    if (flip & 4) std::swap(width, height);
    if (width <= 0 || height <= 0) return {};
    state.rows = height;
    const bool small = IsSmallRequest(want);
    DecodedImage img;
    if (small && want <= 300) img = EmbeddedThumbnail(c, library, raw, account, want, state);
    if (!img.block) {
        // A thumbnail that could not be read does not count against the raw data.
        state.data_error = false;
        raw->params.half_size = small ? 1 : 0;
        raw->params.use_camera_wb = 1;
        raw->params.output_color = 1;
        raw->params.output_bps = 8;
        ++library.raw_unpacks;
        if (c.libraw_unpack(raw) != LIBRAW_SUCCESS || state.data_error || state.cancelled) return {};
        if (c.libraw_dcraw_process(raw) != LIBRAW_SUCCESS || state.data_error || state.cancelled) return {};
        int error = 0;
        MemImage out{c, c.libraw_dcraw_make_mem_image(raw, &error)};
        if (!out.image || error != LIBRAW_SUCCESS || out.image->type != LIBRAW_IMAGE_BITMAP) return {};
        const libraw_processed_image_t& rows = *out.image;
        if (small && std::max<int32_t>(rows.width, rows.height) > want) img = FitRows(account, rows, want, &state);
        else img = CopyRows(account, rows, &state);
        if (!img.block) return {};
    }
    if (info) {
        info->width = width;
        info->height = height;
        info->channels = 3;
        info->resolution = 72.0;
    }
    result = NefOutcome::kDecoded;
    return img;
}

}  // namespace kavio::imaging
