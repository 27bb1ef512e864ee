/*
 * Turns a still picture, or a movie's poster frame, into an 8-bit gray or three-channel block
 * through FFmpeg, whose functions are looked up with dlsym in libraries opened at run time. AvApi
 * holds one pointer per listed function and is filled once, on first use, by FfmpegImporter::Api.
 * Each decode sets up a Session, opened from a path or from memory through MemoryReader.
 * DecodeOpened then picks the video stream, opens its decoder and seeks if needed, and NextFrame
 * decodes up to a suitable frame. Convert scales that frame to BGRA and lays it on white;
 * Session's destructor frees whatever was allocated, so every early return cleans up.
 */
#include "imaging/media_import.h"

#include <dlfcn.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "imaging/ffmpeg_libraries.h"
#include "imaging/resample.h"

namespace kavio::imaging {

namespace {

// Only the prototypes come from the headers; the code is found with dlsym.
// clang-format off
#define KAVIO_AV_FUNCTIONS(X)                                                                                  \
    X(avutil, av_frame_alloc) X(avutil, av_frame_free) X(avutil, av_log_set_level) X(avutil, av_pix_fmt_desc_get) \
    X(avcodec, avcodec_find_decoder) X(avcodec, avcodec_alloc_context3) X(avcodec, avcodec_parameters_to_context) \
    X(avcodec, avcodec_open2) X(avcodec, avcodec_send_packet) X(avcodec, avcodec_receive_frame)                 \
    X(avcodec, avcodec_free_context) X(avcodec, av_packet_alloc) X(avcodec, av_packet_free)                     \
    X(avcodec, av_packet_unref) X(avcodec, avcodec_flush_buffers) X(avformat, avformat_open_input)              \
    X(avformat, avformat_find_stream_info) X(avformat, av_find_best_stream) X(avformat, avformat_close_input)   \
    X(avformat, av_read_frame) X(avformat, av_seek_frame) X(avformat, avformat_version)                         \
    X(swscale, sws_getContext) X(swscale, sws_scale) X(swscale, sws_freeContext)                               \
    X(avutil, av_malloc) X(avutil, av_free) X(avformat, avformat_alloc_context) X(avformat, avio_alloc_context)   \
    X(avformat, avio_context_free)
// clang-format on

struct AvApi {
// Each listed name becomes a field typed from the header's prototype, null until Load resolves it.
#define KAVIO_AV_POINTER(lib, name) decltype(&::name) name = nullptr;
    KAVIO_AV_FUNCTIONS(KAVIO_AV_POINTER)
#undef KAVIO_AV_POINTER
    bool ok = false;

    // Stops at the first symbol that cannot be found, leaving ok false, so callers that check ok
    // never use a half-filled table even though earlier pointers may be set.
    bool Load() {
        const imaging::FfmpegLibraries* libs = imaging::OpenFfmpegLibraries();
        if (!libs) return false;
#define KAVIO_AV_RESOLVE(lib, name)                                        \
    name = reinterpret_cast<decltype(&::name)>(::dlsym(libs->lib, #name)); \
    if (!name) return false;
        KAVIO_AV_FUNCTIONS(KAVIO_AV_RESOLVE)
#undef KAVIO_AV_RESOLVE
        ok = true;
        return true;
    }
};

// A picture above this many pixels is refused before it is decoded.
constexpr int64_t kMaxMediaPixels = 400'000'000;

class FfmpegImporter final : public MediaImporter {
public:
    bool Available() const override { return Api().ok; }

    std::string Version() const override {
        if (!Api().ok) return {};
        // The version packs major in the bits from 16 up, minor in bits 8 to 15 and micro in bits
        // 0 to 7: 0x3B1B64 prints as 59.27.100.
        const unsigned v = Api().avformat_version();
        return "libavformat " + std::to_string(v >> 16) + "." + std::to_string(v >> 8 & 0xFF) + "." +
               std::to_string(v & 0xFF);
    }

    DecodedImage Decode(MemoryAccount& account, const std::string& path, int want, ImageInfo* info, bool movie,
                        double poster_seconds, bool exact_time) override {
        const AvApi& av = Api();
        if (!av.ok) return {};
        Session s(av);
        if (av.avformat_open_input(&s.fmt, path.c_str(), nullptr, nullptr) < 0) return {};
        return DecodeOpened(account, s, want, info, movie, poster_seconds, exact_time);
    }

    DecodedImage DecodeMemory(MemoryAccount& account, std::string_view bytes, int want, ImageInfo* info) override {
        const AvApi& av = Api();
        if (!av.ok || bytes.empty()) return {};
        Session s(av);
        // The reader starts at offset 0 and is handed to the I/O context as its opaque pointer.
        MemoryReader reader{bytes, 0};
        constexpr int kChunk = 64 * 1024;
        // The buffer comes from av_malloc because the I/O context takes it over; Session frees
        // io->buffer rather than chunk.
        auto* chunk = static_cast<unsigned char*>(av.av_malloc(kChunk));
        if (!chunk) return {};
        s.io = av.avio_alloc_context(chunk, kChunk, 0, &reader, &MemoryReader::Read, nullptr, &MemoryReader::Seek);
        if (!s.io) {
            // No context owns the buffer yet, so it is freed here.
            av.av_free(chunk);
            return {};
        }
        s.fmt = av.avformat_alloc_context();
        // The I/O context already belongs to the session, so returning here still frees it.
        if (!s.fmt) return {};
        s.fmt->pb = s.io;
        // With custom I/O, closing the input leaves pb alone; the session frees it itself.
        s.fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
        // On failure the library frees the context it was given.
        if (av.avformat_open_input(&s.fmt, nullptr, nullptr, nullptr) < 0) return {};
        // The memory route never seeks: it is always decoded as a still.
        return DecodeOpened(account, s, want, info, false, 0, false);
    }

private:
    // The static is initialised once, thread-safely; a failed load stays failed for the life of
    // the process.
    static const AvApi& Api() {
        static AvApi api = [] {
            AvApi a;
            a.Load();
            return a;
        }();
        return api;
    }

    struct MemoryReader {
        std::string_view bytes;
        std::size_t pos;
        // Copies at most size bytes from pos and reports AVERROR_EOF rather than 0 at the end:
        // with 100 bytes, pos 90 and size 64, ten bytes are copied and pos becomes 100.
        static int Read(void* opaque, uint8_t* buf, int size) {
            auto* m = static_cast<MemoryReader*>(opaque);
            if (size <= 0 || m->pos >= m->bytes.size()) return AVERROR_EOF;
            const std::size_t n = std::min(static_cast<std::size_t>(size), m->bytes.size() - m->pos);
            std::memcpy(buf, m->bytes.data() + m->pos, n);
            m->pos += n;
            return static_cast<int>(n);
        }
        // AVSEEK_SIZE reports the length without moving; the mask drops flag bits from whence; a
        // target outside 0..size returns -1 and leaves pos as it was, while size itself is allowed
        // and makes the next Read return EOF.
        static int64_t Seek(void* opaque, int64_t offset, int whence) {
            auto* m = static_cast<MemoryReader*>(opaque);
            const auto size = static_cast<int64_t>(m->bytes.size());
            if (whence & AVSEEK_SIZE) return size;
            const int64_t base = (whence & 3) == SEEK_CUR   ? static_cast<int64_t>(m->pos)
                                 : (whence & 3) == SEEK_END ? size
                                                            : 0;
            const int64_t to = base + offset;
            if (to < 0 || to > size) return -1;
            m->pos = static_cast<std::size_t>(to);
            return to;
        }
    };

    struct Session {
        const AvApi& av;
        AVIOContext* io = nullptr;  // our own reader of a memory copy
        AVFormatContext* fmt = nullptr;
        AVCodecContext* ctx = nullptr;
        AVPacket* pkt = nullptr;
        AVFrame* frame = nullptr;
        explicit Session(const AvApi& a) : av(a) {}
        // Frame, packet and codec context go before the format context, which has to be closed
        // before the I/O context it reads through.
        ~Session() {
            if (frame) av.av_frame_free(&frame);
            if (pkt) av.av_packet_free(&pkt);
            if (ctx) av.avcodec_free_context(&ctx);
            if (fmt) av.avformat_close_input(&fmt);
            if (io) {
                av.av_free(io->buffer);
                av.avio_context_free(&io);
            }
        }
    };

    static DecodedImage DecodeOpened(MemoryAccount& account, Session& s, int want, ImageInfo* info, bool movie,
                                     double poster_seconds, bool exact_time) {
        const AvApi& av = s.av;
        if (av.avformat_find_stream_info(s.fmt, nullptr) < 0) return {};
        const AVCodec* codec = nullptr;
        const int stream = av.av_find_best_stream(s.fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
        if (stream < 0 || !codec) return {};
        AVStream* st = s.fmt->streams[stream];
        s.ctx = av.avcodec_alloc_context3(codec);
        if (!s.ctx || av.avcodec_parameters_to_context(s.ctx, st->codecpar) < 0) return {};
        // The decoder refuses pictures above the limit instead of allocating them.
        s.ctx->max_pixels = kMaxMediaPixels;
        s.ctx->thread_count = 1;
        if (av.avcodec_open2(s.ctx, codec, nullptr) < 0) return {};
        s.pkt = av.av_packet_alloc();
        s.frame = av.av_frame_alloc();
        if (!s.pkt || !s.frame) return {};

        int64_t target = AV_NOPTS_VALUE;
        // The target is a tenth of the duration, or poster_seconds when later; with exact_time it
        // is poster_seconds, at least 0. It is then turned into stream time-base units: a 60 s
        // movie, poster 2 and time base 1/90000 give 6 s, target 540000.
        if (movie && s.fmt->duration > 0) {
            const double tenth = s.fmt->duration / static_cast<double>(AV_TIME_BASE) / 10.0;
            const double seconds = exact_time ? std::max(0.0, poster_seconds) : std::max(tenth, poster_seconds);
            target = static_cast<int64_t>(seconds / av_q2d(st->time_base));
            // A backward seek lands on a keyframe at or before the target; flushing drops frames
            // decoded before the seek. When the seek fails, decoding runs from the start and
            // NextFrame still skips frames before the target.
            if (av.av_seek_frame(s.fmt, stream, target, AVSEEK_FLAG_BACKWARD) >= 0) av.avcodec_flush_buffers(s.ctx);
        }
        if (!NextFrame(av, s, stream, target)) return {};
        return Convert(account, av, s.frame, want, info, movie);
    }

    // Decodes until a frame at or after target (any frame when there is no target).
    static bool NextFrame(const AvApi& av, Session& s, int stream, int64_t target) {
        bool draining = false;
        // At most 2000 passes, each reading one packet or starting the drain, before giving up.
        for (int packets = 0; packets < 2000; ++packets) {
            for (;;) {
                const int r = av.avcodec_receive_frame(s.ctx, s.frame);
                if (r == 0) {
                    const int64_t ts = s.frame->best_effort_timestamp;
                    // A frame without a timestamp is accepted, since it cannot be compared with
                    // the target.
                    if (target == AV_NOPTS_VALUE || ts == AV_NOPTS_VALUE || ts >= target) return true;
                    continue;
                }
                if (r == AVERROR_EOF) return false;
                break;  // needs more input
            }
            // Once draining, a decoder that asks for more input has nothing left to give.
            if (draining) return false;
            const int r = av.av_read_frame(s.fmt, s.pkt);
            if (r < 0) {
                // A null packet starts draining, so frames still buffered in the decoder come out
                // before EOF.
                draining = true;
                av.avcodec_send_packet(s.ctx, nullptr);
                continue;
            }
            // Packets of other streams are dropped unread by the decoder.
            if (s.pkt->stream_index == stream) av.avcodec_send_packet(s.ctx, s.pkt);
            av.av_packet_unref(s.pkt);
        }
        return false;
    }

    static DecodedImage Convert(MemoryAccount& account, const AvApi& av, AVFrame* f, int want, ImageInfo* info,
                                bool movie) {
        if (f->width <= 0 || f->height <= 0 || static_cast<int64_t>(f->width) * f->height > kMaxMediaPixels) return {};
        int32_t w = f->width, h = f->height;
        // Only small requests are fitted, and only when the larger side exceeds want; larger
        // requests keep the frame's own size.
        if (IsSmallRequest(want) && std::max(w, h) > want) FitSize(want, want, f->width, f->height, &w, &h);
        const AVPixFmtDescriptor* d = av.av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
        // Gray means at most two components (luma, possibly alpha) in a format that is neither RGB
        // nor palette; its BGRA copy then has equal B, G and R, so green alone is kept.
        const bool gray = d && d->nb_components <= 2 && !(d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL));
        SwsContext* sws = av.sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), w, h,
                                            AV_PIX_FMT_BGRA, SWS_AREA, nullptr, nullptr, nullptr);
        if (!sws) return {};
        PixelBlock bgra = AllocBlock(account, static_cast<std::size_t>(w) * h * 4);
        if (!bgra) {
            av.sws_freeContext(sws);
            return {};
        }
        uint8_t* dst[4] = {bgra.data(), nullptr, nullptr, nullptr};
        int dst_stride[4] = {w * 4, 0, 0, 0};
        const int rows = av.sws_scale(sws, f->data, f->linesize, 0, f->height, dst, dst_stride);
        av.sws_freeContext(sws);
        // Fewer rows than the target height counts as a failed conversion.
        if (rows != h) return {};
        DecodedImage img;
        img.channels = gray ? 1 : 3;
        img.block = AllocPixelBlock(account, w, h, img.channels);
        if (!img.block) return {};
        img.width = w;
        img.height = h;
        // Transparent parts are drawn on white.
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* s = bgra.data() + static_cast<std::size_t>(y) * w * 4;
            uint8_t* o = img.top_row(y);
            for (int32_t x = 0; x < w; ++x, s += 4) {
                // Blends the channel over white with rounding: v 0 at alpha 128 gives (0 + 255·127
                // + 127) / 255 = 127, and alpha 255 keeps v unchanged.
                const unsigned a = s[3];
                auto over_white = [a](unsigned v) {
                    return static_cast<uint8_t>((v * a + 255 * (255 - a) + 127) / 255);
                };
                if (gray) {
                    o[x] = over_white(s[1]);
                } else {
                    // The three channels stay in the B, G, R order of the BGRA buffer.
                    o[3 * x] = over_white(s[0]);
                    o[3 * x + 1] = over_white(s[1]);
                    o[3 * x + 2] = over_white(s[2]);
                }
            }
        }
        if (info) {
            // The reported size is the frame's own, not the fitted size.
            info->width = f->width;
            info->height = f->height;
            info->channels = img.channels;
            info->resolution = movie ? 180.0 : 72.0;
        }
        return img;
    }
};

}  // namespace

// Nothing is loaded here; the libraries are opened on the first call that reaches Api().
std::unique_ptr<MediaImporter> CreateMediaImporter() { return std::make_unique<FfmpegImporter>(); }

}  // namespace kavio::imaging
