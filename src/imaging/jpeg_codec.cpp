/*
 * Reads, writes and losslessly turns JPEG data, with libjpeg for decoding and encoding and
 * TurboJPEG for lossless transforms. Decoding walks the segments before the first scan, either to
 * collect the progressive flag, the Adobe transform flag and the Exif orientation or to cut out
 * the first APP2 run. RunDecode then picks a power-of-two scale and decodes bands of rows straight
 * into a bottom-up block from the MemoryAccount. Every libjpeg call that can fail runs inside a
 * tiny Try* function holding the only setjmp, so the library's error exit longjmps into a frame
 * with no C++ destructors to skip. Encoding funnels through EncodeRows into memory or a streaming
 * writer. RotateJpegLossless folds the stored orientation into the requested turn, transforms only
 * the image part, turns APP13 paths and carries the trailer behind the result.
 */
#include "imaging/jpeg_codec.h"
#include "imaging/jpeg_trailer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/resample.h"
#include "metadata/photoshop_resources.h"
#include "platform/atomic_file.h"

extern "C" {
#include <jpeglib.h>
#include <jerror.h>
#include <turbojpeg.h>
}

namespace kavio::imaging {

namespace {

// Size of the first read of a file: markers are looked for only inside it, and the same buffer
// then serves as the library's refillable input buffer.
constexpr std::size_t kWindow = 2'000'000;
// Progressive files larger than this many bytes are read whole and decoded from memory instead of
// through the refilled window.
constexpr std::size_t kProgressiveWholeLimit = 400'000;
// A picture above this many pixels is refused before the library allocates for it.
constexpr uint64_t kMaxJpegPixels = 400'000'000;

// ---- marker walking -------------------------------------------------------

std::size_t JpegStart(const uint8_t* d, std::size_t n) {
    // SOI at byte 0: the result is the offset of the SOI marker.
    if (n >= 2 && d[0] == 0xFF && d[1] == 0xD8) return 0;
    if (n >= 130 && d[0] != 0xFF && d[128] == 0xFF && d[129] == 0xD8) return 128;  // MacBinary header
    // size_t(-1) means no JPEG start was found; every caller tests for it before using the offset.
    return std::size_t(-1);
}

// Calls fn(marker, offset of FF, payload, payload length) for each segment
// before the first scan; fn returns false to stop.
template <typename Fn>
void WalkMarkers(const uint8_t* d, std::size_t n, std::size_t start, Fn fn) {
    // Starts right after the two SOI bytes at start.
    std::size_t i = start + 2;
    while (i + 1 < n) {
        // A byte other than FF where a marker should stand ends the walk; the walker never
        // searches forward to resynchronise.
        if (d[i] != 0xFF) return;
        while (i + 1 < n && d[i + 1] == 0xFF) ++i;  // fill bytes
        if (i + 1 >= n) return;
        const uint8_t m = d[i + 1];
        // EOI or SOS ends the walk, so fn never sees the scan or anything after it.
        if (m == 0xD9 || m == 0xDA) return;
        // RST0..RST7 and TEM carry no length field, so only their two marker bytes are skipped.
        if ((m >= 0xD0 && m <= 0xD7) || m == 0x01) {
            i += 2;
            continue;
        }
        if (i + 4 > n) return;
        // The big-endian length counts its own two bytes but not the marker: FF E1 00 10 gives a
        // 14-byte payload at i+4 and the next marker at i+18.
        const std::size_t len = Be16(d + i + 2);
        // A length under 2, or a segment running past n, ends the walk quietly, so a window that
        // cuts a segment just shortens the walk.
        if (len < 2 || i + 2 + len > n) return;
        if (!fn(m, i, d + i + 4, len - 2)) return;
        i += 2 + len;
    }
}

// Locates the Orientation entry of IFD0 in an Exif APP1 payload.
uint8_t* FindOrientation(uint8_t* seg, std::size_t len, bool* big_endian) {
    // The payload must start with the six-byte Exif name and still hold the 8-byte TIFF header
    // after it, hence 14.
    if (len < 14 || std::memcmp(seg, "Exif\0\0", 6) != 0) return nullptr;
    uint8_t* t = seg + 6;
    const std::size_t tn = len - 6;
    // "MM" marks big-endian data, "II" little-endian; anything else is not TIFF.
    const bool be = t[0] == 'M' && t[1] == 'M';
    if (!be && !(t[0] == 'I' && t[1] == 'I')) return nullptr;
    auto u16 = [be](const uint8_t* p) { return be ? Be16(p) : Le16(p); };
    auto u32 = [be](const uint8_t* p) { return be ? Be32(p) : Le32(p); };
    // 42 is the TIFF magic number that follows the byte-order mark.
    if (u16(t + 2) != 42) return nullptr;
    const uint32_t ifd = u32(t + 4);
    // The IFD0 offset counts from the TIFF header, and there must be room for its two-byte entry
    // count.
    if (ifd > tn || tn - ifd < 2) return nullptr;
    const unsigned count = u16(t + ifd);
    // Each entry is 12 bytes; unless all count entries fit in the payload, none of them is
    // searched.
    if ((tn - ifd - 2) / 12 < count) return nullptr;
    for (unsigned k = 0; k < count; ++k) {
        uint8_t* e = t + ifd + 2 + 12 * k;
        // Tag 0x0112 with type 3 (SHORT) and count 1 keeps its value inline in the first two bytes
        // of the value field at e+8; the pointer is writable so SetJpegOrientation can change it
        // in place.
        if (u16(e) == 0x0112 && u16(e + 2) == 3 && u32(e + 4) == 1) {
            *big_endian = be;
            return e + 8;
        }
    }
    return nullptr;
}

// ---- libjpeg glue: setjmp lives only in the tiny Try* functions ----------

struct ErrorMgr {
    // pub must stay the first member so the library's err pointer can be cast back to ErrorMgr.
    jpeg_error_mgr pub;
    jmp_buf jump;
    bool truncated;
};

// Jumps to the setjmp of whichever Try* function is running; libjpeg's standard error_exit would
// end the process instead.
void ErrorExit(j_common_ptr c) { std::longjmp(reinterpret_cast<ErrorMgr*>(c->err)->jump, 1); }

void EmitMessage(j_common_ptr c, int level) {
    auto* e = reinterpret_cast<ErrorMgr*>(c->err);
    // Negative levels are warnings; nothing is printed, but a premature end of data is remembered
    // so RunDecode can treat the picture as damaged.
    if (level < 0) {
        ++e->pub.num_warnings;
        if (e->pub.msg_code == JWRN_JPEG_EOF) e->truncated = true;
    }
}

// Must run before cinfo.err is set and before TryCreate, so a failure inside
// jpeg_create_decompress already lands in TryCreate's setjmp.
void InitError(ErrorMgr* e) {
    jpeg_std_error(&e->pub);
    e->pub.error_exit = ErrorExit;
    e->pub.emit_message = EmitMessage;
    e->truncated = false;
}

// pub first for the cast from cinfo->src; buffer is the window of LoadJpegFile, whose first bytes
// are already handed to the library before any fill.
struct FileSource {
    jpeg_source_mgr pub;
    std::FILE* file;
    uint8_t* buffer;
    std::size_t capacity;
    bool ran_dry;
};

// Nothing to set up or tear down: the caller prefills next_input_byte and bytes_in_buffer, and
// FileCloser closes the file.
void FsInit(j_decompress_ptr) {}
void FsTerm(j_decompress_ptr) {}

boolean FsFill(j_decompress_ptr cinfo) {
    auto* s = reinterpret_cast<FileSource*>(cinfo->src);
    // Each refill reads up to capacity bytes from wherever the file position stands, so reading
    // continues right after the first window read.
    std::size_t got = s->file ? std::fread(s->buffer, 1, s->capacity, s->file) : 0;
    if (got == 0) {
        // A cut-off file: end the stream cleanly and let the warning fail the decode.
        WARNMS(cinfo, JWRN_JPEG_EOF);
        // Every fill after the end hands out another fake EOI, so the library always sees a closed
        // stream.
        s->buffer[0] = 0xFF;
        s->buffer[1] = JPEG_EOI;
        got = 2;
        s->ran_dry = true;
    }
    s->pub.next_input_byte = s->buffer;
    s->pub.bytes_in_buffer = got;
    return TRUE;
}

void FsSkip(j_decompress_ptr cinfo, long count) {
    auto* s = reinterpret_cast<FileSource*>(cinfo->src);
    if (count <= 0) return;
    auto n = static_cast<std::size_t>(count);
    // Skips across as many refills as needed; once the file runs dry each fill yields two bytes,
    // so a skip past the end still terminates.
    while (n > s->pub.bytes_in_buffer) {
        n -= s->pub.bytes_in_buffer;
        FsFill(cinfo);
    }
    s->pub.next_input_byte += n;
    s->pub.bytes_in_buffer -= n;
}

// Each use zero-initialises it with {}, so created starts false and the guard knows whether there
// is anything to destroy.
struct DecodeJob {
    jpeg_decompress_struct cinfo;
    ErrorMgr err;
    FileSource file;
    bool created;
};

bool TryCreate(DecodeJob* j) {
    // On a library error created stays false, so DecodeGuard does not destroy an object that was
    // never made.
    if (setjmp(j->err.jump)) return false;
    jpeg_create_decompress(&j->cinfo);
    j->created = true;
    return true;
}

bool TryReadHeader(DecodeJob* j) {
    if (setjmp(j->err.jump)) return false;
    jpeg_read_header(&j->cinfo, TRUE);
    return true;
}

bool TryStart(DecodeJob* j) {
    if (setjmp(j->err.jump)) return false;
    jpeg_start_decompress(&j->cinfo);
    return true;
}

// got may come back smaller than n; the caller loops on output_scanline rather than on n.
bool TryReadLines(DecodeJob* j, JSAMPARRAY rows, JDIMENSION n, JDIMENSION* got) {
    if (setjmp(j->err.jump)) return false;
    *got = jpeg_read_scanlines(&j->cinfo, rows, n);
    return true;
}

bool TryFinish(DecodeJob* j) {
    if (setjmp(j->err.jump)) return false;
    jpeg_finish_decompress(&j->cinfo);
    return true;
}

// Owns the library objects of one decode and releases them on every path.
struct DecodeGuard {
    DecodeJob* job;
    ~DecodeGuard() {
        // jpeg_destroy_decompress runs only after a successful create, on every return path
        // including failed Try* calls.
        if (job->created) jpeg_destroy_decompress(&job->cinfo);
    }
};

// Header, scaling, decode: the part shared by memory and file sources.
DecodedImage RunDecode(MemoryAccount& account, DecodeJob& j, int want, ImageInfo* info, bool* ok,
                       const ProgressFn* progress, bool* damaged) {
    // ok stays false on every early return below; only the zero-size case and the end set it true.
    if (ok) *ok = false;
    jpeg_decompress_struct& c = j.cinfo;
    if (!TryReadHeader(&j)) return {};
    // A zero-sized picture counts as success with an empty image, so callers see ok true and no
    // block.
    if (c.image_width == 0 || c.image_height == 0) {
        if (ok) *ok = true;
        return {};
    }
    // Checked before TryStart, where the library first allocates buffers sized by the picture.
    if (static_cast<uint64_t>(c.image_width) * c.image_height > kMaxJpegPixels) return {};
    switch (c.num_components) {
        case 1: c.out_color_space = JCS_GRAYSCALE; break;
        // Three components come out in B,G,R order, the order the table's rows use; four stay CMYK
        // for StoreImage to convert or keep.
        case 3: c.out_color_space = JCS_EXT_BGR; break;
        case 4: c.out_color_space = JCS_CMYK; break;
        default: return {};
    }
    unsigned denom = 1;
    // Halves while half the current side is still at least want, up to 1/8: 4000x3000 with want
    // 500 goes 1, 2, 4, 8 and decodes at 500x375, while want 600 stops at 4 and gives 1000x750.
    if (want > 0) {
        const auto w = static_cast<unsigned>(want);
        while (denom < 8 && ((c.image_width / denom) / 2 >= w || (c.image_height / denom) / 2 >= w)) denom *= 2;
    }
    c.scale_num = 1;
    c.scale_denom = denom;
    // The fast integer DCT, with the scale and colour space set, must all be in place before
    // TryStart.
    c.dct_method = JDCT_IFAST;
    if (!TryStart(&j)) return {};
    DecodedImage out;
    out.width = static_cast<int32_t>(c.output_width);
    out.height = static_cast<int32_t>(c.output_height);
    out.channels = c.output_components;
    // The block is sized from the scaled output size, not the stored size, plus the head room for
    // the later header.
    out.block = AllocPixelBlock(account, out.width, out.height, out.channels);
    if (!out.block) return {};
    // info gets the stored size of the picture, not the scaled output size.
    if (info) {
        info->width = static_cast<int32_t>(c.image_width);
        info->height = static_cast<int32_t>(c.image_height);
        info->channels = out.channels;
        // A density with any unit, or above 1 without a unit, replaces the 72 dpi default.
        if (c.X_density > 0 && c.density_unit != 0) info->resolution = c.X_density;
        else if (c.X_density > 1) info->resolution = c.X_density;
    }
    // Up to 8 row pointers per call; top_row maps the library's top-first order onto the bottom-up
    // block.
    JSAMPROW band[8];
    while (c.output_scanline < c.output_height) {
        const JDIMENSION first = c.output_scanline;
        const JDIMENSION n = std::min<JDIMENSION>(8, c.output_height - first);
        for (JDIMENSION k = 0; k < n; ++k) band[k] = out.top_row(static_cast<int32_t>(first + k));
        JDIMENSION got = 0;
        // A call that returns no rows would loop forever, so it fails the decode like an error.
        if (!TryReadLines(&j, band, n, &got) || got == 0) return {};
        // Progress counts rows of the scaled output; a false answer drops the half-filled block on
        // return.
        if (progress && *progress && !(*progress)(static_cast<int32_t>(c.output_scanline), out.height)) return {};
    }
    if (!TryFinish(&j)) return {};
    // The data stopped early: the library gave the rows it had no data for a
    // flat gray. Only callers that can say so to the user take such a picture.
    if (j.err.truncated) {
        // Without a damaged flag to report through, a truncated picture is thrown away.
        if (!damaged) return {};
        *damaged = true;
    }
    if (ok) *ok = true;
    return out;
}

// Resamples only small requests without a fourth channel whose longest side exceeds margin times
// want: with want 200 and margin 1.3 a 250-pixel side is kept and a 300-pixel side is scaled down.
DecodedImage ShrinkIfLarge(MemoryAccount& account, DecodedImage img, int want, double margin) {
    if (img.block && img.channels < 4 && IsSmallRequest(want) && std::max(img.width, img.height) > margin * want)
        ScaleBlockToFit(account, img, want);  // on failure the larger picture is kept
    return img;
}

// Fills caption from the first APP13 segment that SetFromApp13 accepts and stops there; segments
// after the first scan or outside the bytes given are never seen.
bool FindApp13(const uint8_t* d, std::size_t n, std::size_t start, RawCaption* caption) {
    bool found = false;
    WalkMarkers(d, n, start, [&](uint8_t m, std::size_t, const uint8_t* p, std::size_t len) {
        if (m == 0xED && SetFromApp13(*caption, std::string_view(reinterpret_cast<const char*>(p), len))) {
            found = true;
            return false;
        }
        return true;
    });
    return found;
}

}  // namespace

// False only when no SOI is found; otherwise out is reset and filled from whatever segments the
// walk reaches.
bool ScanJpegMarkers(const uint8_t* d, std::size_t n, JpegMarkers* out) {
    const std::size_t start = JpegStart(d, n);
    if (start == std::size_t(-1)) return false;
    *out = JpegMarkers{};
    out->start = start;
    bool adobe_done = false;
    WalkMarkers(d, n, start, [&](uint8_t m, std::size_t, const uint8_t* p, std::size_t len) {
        // C2 is the progressive frame marker.
        if (m == 0xC2) out->progressive = true;
        // Once an APP0 segment is seen, any later Adobe APP14 segment is ignored, and only the
        // first accepted APP14 counts.
        if (m == 0xE0) adobe_done = true;
        if (m == 0xEE && !adobe_done && len >= 12 && std::memcmp(p, "Adobe", 5) == 0) {
            // Byte 11 of the Adobe payload is its transform flag; 0 means the components are
            // stored without a colour transform.
            out->adobe_no_transform = p[11] == 0;
            adobe_done = true;
        }
        // Exif segments are examined only while the orientation still reads 1, and values outside
        // 1..8 are dropped.
        if (m == 0xE1 && out->orientation == 1) {
            bool be = false;
            if (const uint8_t* v = FindOrientation(const_cast<uint8_t*>(p), len, &be)) {
                const int o = be ? Be16(v) : Le16(v);
                if (o >= 1 && o <= 8) out->orientation = o;
            }
        }
        return true;
    });
    return true;
}

// Cuts the first run of consecutive APP2 segments out of the data in place and returns the new
// start of the JPEG, or 0 when there is no SOI: with SOI at 0, a segment up to 20 and APP2s from
// 20 to 3020, bytes 0..20 move to 3000..3020 and 3000 is returned.
std::size_t PrepareJpegBytes(uint8_t* d, std::size_t n) {
    const std::size_t start = JpegStart(d, n);
    if (start == std::size_t(-1)) return 0;
    std::size_t run_begin = 0, run_end = 0;
    WalkMarkers(d, n, start, [&](uint8_t m, std::size_t at, const uint8_t*, std::size_t len) {
        if (m == 0xE2) {
            // 0 marks no run yet; a real segment can never start at 0, since the walk begins at
            // start+2.
            if (run_begin == 0) run_begin = at;
            run_end = at + 4 + len;
            return true;
        }
        // Before the run any segment lets the walk go on; after it, the first segment of another
        // kind stops it.
        return run_begin == 0;  // the first run ends at the first other segment
    });
    if (run_begin == 0) return start;
    // Move the head (SOI and the segments before the profile) up against the rest.
    const std::size_t cut = run_end - run_begin;
    // The head is moved rather than the tail because it is the short part; everything after the
    // run stays where it was.
    std::memmove(d + start + cut, d + start, run_begin - start);
    return start + cut;
}

// Reads only the header and leaves data untouched; dpi is set only from JFIF density.
bool ReadJpegHeader(const uint8_t* data, std::size_t size, JpegHeader* out) {
    const std::size_t start = JpegStart(data, size);
    if (start == std::size_t(-1)) return false;
    DecodeJob j{};
    InitError(&j.err);
    j.cinfo.err = &j.err.pub;
    DecodeGuard guard{&j};
    if (!TryCreate(&j)) return false;
    // The library is fed from the SOI onward, so a MacBinary header is skipped.
    jpeg_mem_src(&j.cinfo, data + start, static_cast<unsigned long>(size - start));
    if (!TryReadHeader(&j)) return false;
    JpegMarkers mk;
    ScanJpegMarkers(data, size, &mk);
    out->width = static_cast<int32_t>(j.cinfo.image_width);
    out->height = static_cast<int32_t>(j.cinfo.image_height);
    out->components = j.cinfo.num_components;
    out->adobe_no_transform = mk.adobe_no_transform;
    // Unit 1 is dots per inch, unit 2 dots per centimetre converted with 2.54 (118 becomes
    // 299.72), and unit 0 gives 0.
    if (j.cinfo.saw_JFIF_marker && j.cinfo.X_density > 0)
        out->dpi = j.cinfo.density_unit == 1   ? j.cinfo.X_density
                   : j.cinfo.density_unit == 2 ? j.cinfo.X_density * 2.54
                                               : 0;
    return true;
}

// Changes data in place through PrepareJpegBytes, so the caller's buffer no longer holds the
// original file bytes afterwards.
DecodedImage DecodeJpeg(MemoryAccount& account, uint8_t* data, std::size_t size, int want, ImageInfo* info, bool* ok,
                        const ProgressFn* progress, bool* damaged) {
    if (ok) *ok = false;
    if (JpegStart(data, size) == std::size_t(-1)) return {};
    // The start test comes first because PrepareJpegBytes returns 0 both for no JPEG and for an
    // SOI at byte 0.
    const std::size_t start = PrepareJpegBytes(data, size);
    DecodeJob j{};
    InitError(&j.err);
    j.cinfo.err = &j.err.pub;
    DecodeGuard guard{&j};
    if (!TryCreate(&j)) return {};
    jpeg_mem_src(&j.cinfo, data + start, static_cast<unsigned long>(size - start));
    DecodedImage img = RunDecode(account, j, want, info, ok, progress, damaged);
    return ShrinkIfLarge(account, std::move(img), want, 1.3);
}

namespace {

struct FileCloser {
    std::FILE* f;
    ~FileCloser() {
        if (f) std::fclose(f);
    }
};

}  // namespace

// Reads the whole file (up to 1 GiB) and decodes it from memory; DecodeJpeg has already shrunk
// above 1.3 times want, and this second pass also catches results between 1.2 and 1.3 times.
DecodedImage LoadProgressiveJpeg(MemoryAccount& account, const std::string& path, int want, ImageInfo* info,
                                 const ProgressFn* progress, bool* damaged) {
    std::string bytes;
    if (!platform::ReadWholeFile(path, bytes, std::size_t(1) << 30)) return {};
    DecodedImage img = DecodeJpeg(account, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size(), want, info, nullptr,
                                  progress, damaged);
    return ShrinkIfLarge(account, std::move(img), want, 1.2);
}

DecodedImage LoadJpegFile(MemoryAccount& account, const std::string& path, int want, RawCaption* caption,
                          ImageInfo* info, JpegMarkers* markers, const ProgressFn* progress, bool* damaged) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return {};
    FileCloser closer{f};
    // Not zero-filled: only the bytes read are ever looked at.
    std::unique_ptr<uint8_t[]> window(new uint8_t[kWindow + 8000]);
    // A short file gives fewer than kWindow bytes; markers beyond the window are never scanned.
    const std::size_t got = std::fread(window.get(), 1, kWindow, f);
    JpegMarkers mk;
    if (!ScanJpegMarkers(window.get(), got, &mk)) return {};
    if (markers) *markers = mk;
    if (caption) FindApp13(window.get(), got, mk.start, caption);
    struct stat st {};
    // Large progressive files leave the window path and are decoded from one in-memory copy of the
    // whole file.
    if (mk.progressive && fstat(fileno(f), &st) == 0 && static_cast<uint64_t>(st.st_size) > kProgressiveWholeLimit) {
        // The window is freed before the whole file is read, so both buffers are never held at
        // once.
        window.reset();
        return LoadProgressiveJpeg(account, path, want, info, progress, damaged);
    }
    // The APP2 run is cut only within the window, and the library then starts at the moved SOI.
    const std::size_t start = PrepareJpegBytes(window.get(), got);

    DecodeJob j{};
    InitError(&j.err);
    j.cinfo.err = &j.err.pub;
    DecodeGuard guard{&j};
    if (!TryCreate(&j)) return {};
    // A custom source: the library first consumes the window from start, then FsFill refills it
    // from the file position left by the first read.
    j.file.pub.init_source = FsInit;
    j.file.pub.fill_input_buffer = FsFill;
    j.file.pub.skip_input_data = FsSkip;
    j.file.pub.resync_to_restart = jpeg_resync_to_restart;
    j.file.pub.term_source = FsTerm;
    j.file.pub.next_input_byte = window.get() + start;
    j.file.pub.bytes_in_buffer = got - start;
    j.file.file = f;
    j.file.buffer = window.get();
    j.file.capacity = kWindow;
    j.cinfo.src = &j.file.pub;
    // ok is not asked for: an empty block, including the zero-size success, comes back as an empty
    // image.
    DecodedImage img = RunDecode(account, j, want, info, nullptr, progress, damaged);
    if (!img.block) return {};
    return ShrinkIfLarge(account, std::move(img), want, 1.2);
}

// ---- encoding ---------------------------------------------------------------

namespace {

// out and out_size are set by jpeg_mem_dest, which allocates the buffer with malloc; EncodeGuard
// frees it after EncodeRows has copied it.
struct EncodeJob {
    jpeg_compress_struct cinfo;
    ErrorMgr err;
    unsigned char* out;
    unsigned long out_size;
    bool created;
};

// dest null means the compressed data goes into memory through jpeg_mem_dest.
struct EncodeParams {
    int32_t width, height;
    int components;
    bool rgb;
    unsigned density;
    int quality;
    const uint8_t* app13;
    std::size_t app13_len;
    jpeg_destination_mgr* dest;  // nullptr: into memory
};

bool TryEncodeStart(EncodeJob* j, const EncodeParams* p) {
    // Everything up to the APP13 marker runs under this one setjmp, since each of these calls may
    // reach the error exit.
    if (setjmp(j->err.jump)) return false;
    jpeg_create_compress(&j->cinfo);
    j->created = true;
    jpeg_compress_struct* c = &j->cinfo;
    if (p->dest) c->dest = p->dest;
    else jpeg_mem_dest(c, &j->out, &j->out_size);
    c->image_width = static_cast<JDIMENSION>(p->width);
    c->image_height = static_cast<JDIMENSION>(p->height);
    c->input_components = p->components;
    // Three components are read as B,G,R, the stored order, unless rgb says the rows are R,G,B.
    c->in_color_space = p->components == 1   ? JCS_GRAYSCALE
                        : p->components == 3 ? (p->rgb ? JCS_EXT_RGB : JCS_EXT_BGR)
                                             : JCS_CMYK;
    jpeg_set_defaults(c);
    // Unit 1 writes the density as dots per inch.
    c->density_unit = 1;
    c->X_density = c->Y_density = static_cast<UINT16>(p->density);
    c->dct_method = JDCT_IFAST;
    // Qualities under 50 add smoothing of 50 minus quality: quality 25 gives 25, quality 50 and
    // above none.
    c->smoothing_factor = p->quality < 50 ? 50 - p->quality : 0;
    if (p->components >= 3) {
        // Luminance at 2x2 with chroma at 1x1 is 4:2:0 sampling; with four components the fourth
        // goes back to 2x2 like the first.
        c->comp_info[0].h_samp_factor = c->comp_info[0].v_samp_factor = 2;
        for (int k = 1; k < p->components; ++k) c->comp_info[k].h_samp_factor = c->comp_info[k].v_samp_factor = 1;
        if (p->components == 4) c->comp_info[3].h_samp_factor = c->comp_info[3].v_samp_factor = 2;
    }
    // FALSE leaves baseline tables unforced, so low qualities may use quantisation values above
    // 255.
    jpeg_set_quality(c, p->quality, FALSE);
    jpeg_start_compress(c, TRUE);
    // Markers can only be written between start_compress and the first scanline, so APP13 goes
    // right here.
    if (p->app13_len) jpeg_write_marker(c, JPEG_APP0 + 13, p->app13, static_cast<unsigned>(p->app13_len));
    return true;
}

bool TryWriteLines(EncodeJob* j, JSAMPARRAY rows, JDIMENSION n) {
    if (setjmp(j->err.jump)) return false;
    jpeg_write_scanlines(&j->cinfo, rows, n);
    return true;
}

bool TryEncodeFinish(EncodeJob* j) {
    if (setjmp(j->err.jump)) return false;
    jpeg_finish_compress(&j->cinfo);
    return true;
}

struct EncodeGuard {
    EncodeJob* job;
    ~EncodeGuard() {
        if (job->created) jpeg_destroy_compress(&job->cinfo);
        // free on a null out is a no-op, so the streaming path that never fills out is covered
        // too.
        std::free(job->out);
    }
};

}  // namespace

namespace {

// Hands libjpeg's full buffers to the caller's writer as they fill.
struct StreamDest {
    // pub first so cinfo->dest can be cast back to StreamDest.
    jpeg_destination_mgr pub;
    const JpegWriteFn* write;
    std::vector<JOCTET> buffer;
};

void StreamInit(j_compress_ptr c) {
    auto* d = reinterpret_cast<StreamDest*>(c->dest);
    // Offers the whole buffer each time, both at the start and after each flush.
    d->pub.next_output_byte = d->buffer.data();
    d->pub.free_in_buffer = d->buffer.size();
}

boolean StreamEmpty(j_compress_ptr c) {
    auto* d = reinterpret_cast<StreamDest*>(c->dest);
    // Called only when the buffer is full, so all of it is written; a refused write becomes a
    // library error and longjmps to the running Try* function.
    if (!(*d->write)(d->buffer.data(), d->buffer.size())) ERREXIT(c, JERR_FILE_WRITE);
    StreamInit(c);
    return TRUE;
}

void StreamTerm(j_compress_ptr c) {
    auto* d = reinterpret_cast<StreamDest*>(c->dest);
    // Only the filled part of the last buffer is written.
    const std::size_t n = d->buffer.size() - d->pub.free_in_buffer;
    if (n && !(*d->write)(d->buffer.data(), n)) ERREXIT(c, JERR_FILE_WRITE);
}

// Bands of 16 rows match the encoder's own unit for 2x2 sampled chroma.
constexpr int32_t kEncodeBand = 16;

bool EncodeRows(const JpegStreamFormat& f, const RowBandFn& source, std::string_view app13, jpeg_destination_mgr* dest,
                std::string* out) {
    const int32_t width = f.width, height = f.height;
    const int components = f.components;
    // Each side must fit the 16-bit JPEG size fields; 65500 keeps below the limit.
    if (width <= 0 || height <= 0 || width > 65500 || height > 65500) return false;
    if (components != 1 && components != 3 && components != 4) return false;
    // A segment length counts its own two bytes, so 65533 is the largest APP13 payload a 65535
    // length allows.
    if (app13.size() > 65533) return false;
    EncodeJob j{};
    InitError(&j.err);
    j.cinfo.err = &j.err.pub;
    EncodeGuard guard{&j};
    // Resolution is rounded and clamped to 1..65535 (299.7 becomes 300) and quality clamped to
    // 1..100.
    EncodeParams p{width,
                   height,
                   components,
                   f.rgb,
                   static_cast<unsigned>(std::clamp(std::lround(f.resolution), 1L, 65535L)),
                   std::clamp(f.quality, 1, 100),
                   reinterpret_cast<const uint8_t*>(app13.data()),
                   app13.size(),
                   dest};
    if (!TryEncodeStart(&j, &p)) return false;
    // Only four-component data is ever inverted; the flag is ignored otherwise.
    const bool invert = f.invert && components == 4;
    const std::size_t row_bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(components);
    // The scratch holds one band, reused band after band.
    std::vector<uint8_t> inverted(invert ? kEncodeBand * row_bytes : 0);
    const uint8_t* given[kEncodeBand];
    JSAMPROW band[kEncodeBand];
    for (int32_t y = 0; y < height;) {
        const int32_t n = std::min<int32_t>(kEncodeBand, height - y);
        // The source fills given with n top-first row pointers for rows y..y+n-1; false aborts the
        // encode.
        if (!source(y, n, given)) return false;
        for (int32_t k = 0; k < n; ++k) {
            const uint8_t* row = given[k];
            if (invert) {
                uint8_t* to = inverted.data() + row_bytes * static_cast<std::size_t>(k);
                for (std::size_t i = 0; i < row_bytes; ++i) to[i] = static_cast<uint8_t>(255 - row[i]);
                row = to;
            }
            // const_cast only satisfies the library's non-const row type.
            band[k] = const_cast<JSAMPROW>(row);
        }
        if (!TryWriteLines(&j, band, static_cast<JDIMENSION>(n))) return false;
        y += n;
    }
    if (!TryEncodeFinish(&j)) return false;
    // Only the memory destination fills j.out; the streaming path passes null and gets nothing
    // here.
    if (out) out->assign(reinterpret_cast<const char*>(j.out), j.out_size);
    return true;
}

// A bottom-up stored picture as a top-first row source.
RowBandFn StoredRows(const uint8_t* rows, int32_t width, int32_t height, int components) {
    // Rows are padded to the table's stride; the lambda captures the pointer, so rows must outlive
    // the encode.
    const std::size_t stride = RowStride(width, components);
    return [=](int32_t y, int32_t n, const uint8_t** out) {
        // Row y from the top lives at height-1-y: with height 100, row 0 is stored last at 99.
        for (int32_t k = 0; k < n; ++k) out[k] = rows + stride * static_cast<std::size_t>(height - 1 - (y + k));
        return true;
    };
}

bool StreamRows(const JpegStreamFormat& format, const RowBandFn& rows, const JpegWriteFn& write) {
    StreamDest dest{};
    dest.write = &write;
    // A 64 KiB buffer: the writer is called once per full 64 KiB and once more for the rest.
    dest.buffer.resize(std::size_t(1) << 16);
    dest.pub.init_destination = StreamInit;
    dest.pub.empty_output_buffer = StreamEmpty;
    dest.pub.term_destination = StreamTerm;
    return EncodeRows(format, rows, {}, &dest.pub, nullptr);
}

}  // namespace

bool EncodeJpeg(const uint8_t* rows, int32_t width, int32_t height, int components, double resolution, int quality,
                std::string_view app13, std::string* out) {
    // Rows come in the table's bottom-up B,G,R layout, neither inverted nor marked RGB.
    if (!rows) return false;
    const JpegStreamFormat f{width, height, components, resolution, quality, false, false};
    return EncodeRows(f, StoredRows(rows, width, height, components), app13, nullptr, out);
}

bool EncodeJpegStream(const uint8_t* rows, int32_t width, int32_t height, int components, double resolution,
                      int quality, bool invert, const JpegWriteFn& write) {
    // Same stored layout as EncodeJpeg, but written through the writer as the encoder produces it;
    // invert applies only to CMYK.
    if (!rows) return false;
    const JpegStreamFormat f{width, height, components, resolution, quality, invert, false};
    return StreamRows(f, StoredRows(rows, width, height, components), write);
}

bool EncodeJpegStream(const JpegStreamFormat& format, const RowBandFn& rows, const JpegWriteFn& write) {
    return StreamRows(format, rows, write);
}

bool EncodeJpegToMemory(ImageTable& table, ImageHandle h, int quality, double resolution, std::string* out) {
    int32_t w = 0, ht = 0;
    int bits = 0;
    // The slot stays locked for the whole encode and is unlocked on both outcomes; bits/8 gives
    // the bytes per pixel.
    uint8_t* rows = table.GetImageBits(h, &w, &ht, &bits);
    if (!rows) return false;
    const bool ok = EncodeJpeg(rows, w, ht, bits / 8, resolution, quality, {}, out);
    table.ReleaseImageBits(h);
    return ok;
}

bool SaveJpeg(const std::string& path, const uint8_t* rows, int32_t width, int32_t height, int components,
              double resolution, int quality, std::string_view app13, ErrorOut error) {
    // The whole file is encoded in memory first, so nothing is written when encoding fails.
    std::string bytes;
    if (!EncodeJpeg(rows, width, height, components, resolution, quality, app13, &bytes))
        return error.Fail(ErrorCode::kInvalid, path, "the picture cannot be encoded as JPEG");
    const Status written = platform::ReplaceFile(path, bytes);
    return written ? true : error.Fail(written.error());
}

// Out-of-range indices take the nearest end of 0..5.
int ClampQualityIndex(int index) { return std::clamp(index, 0, 5); }

int JpegQualityForIndex(int index) {
    // Index 0 is the highest quality: index 3 gives 65, and 9 clamps to 5 and gives 25.
    static constexpr int kQuality[6] = {100, 95, 88, 65, 42, 25};
    return kQuality[ClampQualityIndex(index)];
}

const char* JpegQualityLabel(int index) {
    static constexpr const char* kLabels[6] = {"Max Quality (Lossless)", "Very high image quality",
                                               "High image quality",     "Normal image quality",
                                               "Low image quality",      "Very Low image quality"};
    return kLabels[ClampQualityIndex(index)];
}

// ---- orientation and lossless rotation ----------------------------------

namespace {

// An Exif Orientation as "mirror left-right first, then turn counter-clockwise".
struct Turn {
    bool mirror;
    int ccw;
};

// Example: orientation 6 becomes no mirror and a 270-degree counter-clockwise turn; 1 and unknown
// values become no change.
Turn OrientationTurn(int o) {
    switch (o) {
        case 2: return {true, 0};
        case 3: return {false, 180};
        case 4: return {true, 180};
        case 5: return {true, 90};
        case 6: return {false, 270};
        case 7: return {true, 270};
        case 8: return {false, 90};
        default: return {false, 0};
    }
}

// TurboJPEG's ROT operations turn clockwise, so a counter-clockwise 90 is ROT270; a mirror with
// 180 is a vertical flip, with 90 a transpose and with 270 a transverse.
int TransformOp(Turn t) {
    if (!t.mirror)
        return t.ccw == 90 ? TJXOP_ROT270 : t.ccw == 180 ? TJXOP_ROT180 : t.ccw == 270 ? TJXOP_ROT90 : TJXOP_NONE;
    return t.ccw == 90 ? TJXOP_TRANSPOSE : t.ccw == 180 ? TJXOP_VFLIP : t.ccw == 270 ? TJXOP_TRANSVERSE : TJXOP_HFLIP;
}

// Length of the first APP13 segment, or -1 when there is none.
long FirstApp13Length(const uint8_t* d, std::size_t n) {
    const std::size_t start = JpegStart(d, n);
    if (start == std::size_t(-1)) return -1;
    long len = -1;
    WalkMarkers(d, n, start, [&](uint8_t m, std::size_t, const uint8_t*, std::size_t l) {
        if (m == 0xED) {
            // The payload length, without the two length bytes; only the first APP13 counts.
            len = static_cast<long>(l);
            return false;
        }
        return true;
    });
    return len;
}

// Turns the clipping paths of the first Photoshop APP13 segment in place, so
// they outline the same part of the turned picture; the segment keeps its length.
void TurnApp13Paths(uint8_t* d, std::size_t n, Turn turn) {
    const std::size_t start = JpegStart(d, n);
    if (start == std::size_t(-1)) return;
    static constexpr char kHeader[] = "Photoshop 3.0";  // with its NUL: 14 bytes
    WalkMarkers(d, n, start, [&](uint8_t m, std::size_t, const uint8_t* p, std::size_t len) {
        if (m != 0xED) return true;
        // Whatever the first APP13 holds, the walk stops after it; only a Photoshop block is
        // turned.
        if (len > sizeof kHeader && std::memcmp(p, kHeader, sizeof kHeader) == 0) {
            auto* resources = const_cast<uint8_t*>(p) + sizeof kHeader;
            const std::size_t size = len - sizeof kHeader;
            const std::string turned = metadata::TurnPathResources(
                std::string_view(reinterpret_cast<const char*>(resources), size), turn.ccw, turn.mirror);
            // The result is written back only at the same size, so the segment length stays valid;
            // otherwise the paths stay as they were.
            if (turned.size() == size) std::memcpy(resources, turned.data(), size);
        }
        return false;
    });
}

}  // namespace

// 1 when there is no SOI or no usable Exif orientation.
int JpegOrientation(const uint8_t* data, std::size_t size) {
    JpegMarkers mk;
    return ScanJpegMarkers(data, size, &mk) ? mk.orientation : 1;
}

// Writes into the first Exif APP1 that already has an Orientation entry; false when none does, and
// no entry is ever added.
bool SetJpegOrientation(uint8_t* data, std::size_t size, int orientation) {
    const std::size_t start = JpegStart(data, size);
    if (start == std::size_t(-1)) return false;
    bool done = false;
    WalkMarkers(data, size, start, [&](uint8_t m, std::size_t, const uint8_t* p, std::size_t len) {
        if (m != 0xE1) return true;
        bool be = false;
        if (uint8_t* v = FindOrientation(const_cast<uint8_t*>(p), len, &be)) {
            // Big-endian stores the high byte first: orientation 1 is 00 01 in MM data and 01 00
            // in II data.
            v[0] = static_cast<uint8_t>(be ? orientation >> 8 : orientation);
            v[1] = static_cast<uint8_t>(be ? orientation : orientation >> 8);
            done = true;
            return false;
        }
        return true;
    });
    return done;
}

DecodedImage ApplyOrientation(MemoryAccount& account, DecodedImage&& image, int orientation) {
    const Turn t = OrientationTurn(orientation);
    // Orientation 1 or an unknown value hands the picture back unchanged.
    if (!image.block || (!t.mirror && t.ccw == 0)) return std::move(image);
    if (t.mirror) {
        // Mirroring uses the -180 convention of ImageInfo.rotation; if it fails the picture comes
        // back unchanged.
        DecodedImage m = RotateBlock(account, image, -180);
        if (!m.block) return std::move(image);
        image = std::move(m);
    }
    if (t.ccw) {
        DecodedImage r = RotateBlock(account, image, t.ccw);
        // If the turn fails the mirrored picture is kept.
        if (r.block) image = std::move(r);
    }
    return std::move(image);
}

bool RotateJpegLossless(const std::string& src, const std::string& dst, int angle, ErrorOut error) {
    if (angle != 90 && angle != 180 && angle != 270)
        return error.Fail(ErrorCode::kInvalid, src, "the angle must be 90, 180 or 270");
    // Reads up to 1 GiB of the source file.
    Result<std::string> read = platform::ReadFile(src, std::size_t(1) << 30);
    if (!read) return error.Fail(read.error());
    std::string& bytes = *read;
    auto* d = reinterpret_cast<uint8_t*>(bytes.data());
    const std::size_t start = JpegStart(d, bytes.size());
    if (start == std::size_t(-1)) return error.Fail(ErrorCode::kNotSupported, src, "not a JPEG file");
    // What follows the image (our chain, another program's trailer) must come
    // through, so the image is turned alone and the rest carried behind it.
    const std::size_t end = JpegImageEnd(d, bytes.size(), start);
    if (end == kNoImageEnd) return error.Fail(ErrorCode::kDamaged, src, "the JPEG data ends before the image does");
    // Only the image from start to end is turned, so extra images indexed by MPF would no longer
    // match it.
    if (MpfImageCount(d, end, start) > 1)
        return error.Fail(ErrorCode::kNotSupported, src,
                          "the file holds further images (an MPF index) that would not turn with it");
    if (end < bytes.size() && XmpListsFurtherImages(d, end, start))
        return error.Fail(ErrorCode::kNotSupported, src,
                          "the file holds further images (a gain map its XMP lists) that would not turn with it");
    const int orientation = JpegOrientation(d, end);
    Turn t = OrientationTurn(orientation);
    // The angle is added as a counter-clockwise turn to the stored orientation: orientation 6
    // (270) plus 90 gives 0, so the bytes are copied unchanged and only the orientation is reset
    // to 1.
    t.ccw = (t.ccw + angle) % 360;

    std::string result;
    if (TransformOp(t) == TJXOP_NONE) {
        result = bytes.substr(start, end - start);
    } else {
        tjhandle tj = tjInitTransform();
        if (!tj) return error.Fail(ErrorCode::kNoMemory, src, tjGetErrorStr2(nullptr));
        tjtransform xf{};
        xf.op = TransformOp(t);
        // TRIM drops partial edge blocks that cannot be turned losslessly, so the result can lose
        // up to one block of rows or columns.
        xf.options = TJXOPT_TRIM;
        unsigned char* out = nullptr;
        unsigned long out_size = 0;
        // STOPONWARNING makes a library warning fail the transform rather than pass damaged data
        // on.
        const int rc = tjTransform(tj, d + start, static_cast<unsigned long>(end - start), 1, &out, &out_size, &xf,
                                   TJFLAG_STOPONWARNING);
        // Copied out before tjFree releases the library's buffer.
        if (rc == 0 && out) result.assign(reinterpret_cast<const char*>(out), out_size);
        // The library's own words say what in the data stopped it.
        const std::string why = rc != 0 ? std::string(tjGetErrorStr2(tj)) : std::string();
        if (out) tjFree(out);
        tjDestroy(tj);
        if (rc != 0) return error.Fail(ErrorCode::kDecode, src, "the JPEG data cannot be transformed: " + why);
    }
    auto* r = reinterpret_cast<uint8_t*>(result.data());
    // The turned pixels are now upright, so any other orientation is reset to 1.
    if (orientation != 1) SetJpegOrientation(r, result.size(), 1);
    // Paths are measured on the stored pixels, so they take the stored pixels'
    // mirror and turn, which clears the orientation.
    TurnApp13Paths(r, result.size(), t);
    // The caption block must come through unchanged, or the rotation is refused.
    const long before = FirstApp13Length(d + start, end - start);
    // A source without APP13 (-1) skips the check.
    if (before >= 0 && FirstApp13Length(r, result.size()) != before)
        return error.Fail(ErrorCode::kNotSupported, src, "the caption block would not survive the rotation");
    JpegHeader header;
    // Read back for the turned width and height, swapped by 90 or 270 and perhaps trimmed, which
    // CarryTrailer needs.
    if (!ReadJpegHeader(r, result.size(), &header))
        return error.Fail(ErrorCode::kDecode, src, "the turned JPEG data cannot be read back");
    std::string trailer, why_not;
    // CarryTrailer gets the original bytes after the image, the old and new image-end offsets, the
    // angle and the new size, and may refuse with a reason.
    if (!CarryTrailer(std::string_view(bytes).substr(end), end, result.size(), angle, header.width, header.height,
                      &trailer, &why_not))
        return error.Fail(ErrorCode::kNotSupported, src, why_not);
    result += trailer;
    // dst may be the same path as src; the file is replaced only once every check has passed.
    const Status written = platform::ReplaceFile(dst, result);
    return written ? true : error.Fail(written.error());
}

// Leaves the access time as it is (UTIME_OMIT) and sets the modification time from the stat taken
// before the change plus 2 seconds: 10:00:00 becomes 10:00:02; a failure of utimensat is ignored.
void StampTwoSecondsLater(const std::string& path, const struct stat& before) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = before.st_mtim;
    times[1].tv_sec += 2;
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

bool RotateFileOnDisk(const std::string& path, int angle, ErrorOut error) {
    // The stat is taken before the rotation, so the new time is derived from the old one.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return error.FailErrno(ErrorCode::kRead, path);
    // The write bits, not access(): a file marked read-only stays untouched even for root.
    if (!(st.st_mode & S_IWUSR) || ::access(path.c_str(), W_OK) != 0)
        return error.FailErrno(ErrorCode::kWrite, path, EACCES);
    // Source and destination are the same path, so the file is turned in place.
    if (!RotateJpegLossless(path, path, angle, error)) return false;
    StampTwoSecondsLater(path, st);
    return true;
}

}  // namespace kavio::imaging
