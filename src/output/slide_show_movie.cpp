/*
 * Turns a list of picture files into an H.264 movie in an MP4 container, using FFmpeg functions
 * resolved from libraries opened at run time. WriteSlideShowMovie sets up an Encoder, which owns
 * every FFmpeg object of the run. For each file, PaintFrame draws the picture onto a grey B,G,R
 * canvas, swscale converts it to YUV 4:2:0, and the same frame is pushed delay × fps times. Av()
 * must have loaded successfully before any other call. The output goes to a temporary file that is
 * committed only after the trailer is written and the file closed.
 */
#include "output/slide_show_movie.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "imaging/ffmpeg_libraries.h"
#include "imaging/open_image.h"
#include "imaging/resample.h"
#include "output/slide_show.h"
#include "platform/atomic_file.h"

namespace kavio::output {

namespace {

// Only the prototypes come from the headers; the code is found with dlsym.
// clang-format off
#define KAVIO_AVW_FUNCTIONS(X)                                                                                      \
    X(avutil, av_frame_alloc) X(avutil, av_frame_free) X(avutil, av_frame_get_buffer) X(avutil, av_frame_make_writable) \
    X(avutil, av_opt_set) X(avutil, av_log_set_level) X(avutil, av_strerror)                                          \
    X(avcodec, avcodec_find_encoder_by_name) X(avcodec, avcodec_find_encoder) X(avcodec, avcodec_alloc_context3)      \
    X(avcodec, avcodec_open2) X(avcodec, avcodec_free_context) X(avcodec, avcodec_parameters_from_context)            \
    X(avcodec, avcodec_send_frame) X(avcodec, avcodec_receive_packet) X(avcodec, av_packet_alloc)                     \
    X(avcodec, av_packet_free) X(avcodec, av_packet_unref) X(avcodec, av_packet_rescale_ts)                           \
    X(avformat, avformat_alloc_output_context2) X(avformat, avformat_new_stream) X(avformat, avio_open)                \
    X(avformat, avio_closep) X(avformat, avformat_write_header) X(avformat, av_interleaved_write_frame)               \
    X(avformat, av_write_trailer) X(avformat, avformat_free_context)                                                  \
    X(swscale, sws_getContext) X(swscale, sws_scale) X(swscale, sws_freeContext)
// clang-format on

struct AvWriterApi {
// One function pointer per listed symbol, typed from the header's prototype so each call is
// checked against it.
#define KAVIO_AVW_POINTER(lib, name) decltype(&::name) name = nullptr;
    KAVIO_AVW_FUNCTIONS(KAVIO_AVW_POINTER)
#undef KAVIO_AVW_POINTER
    bool ok = false;

    // Stops at the first symbol that cannot be resolved, leaving it and all later pointers null,
    // so callers must check ok rather than individual pointers.
    bool Load() {
        const imaging::FfmpegLibraries* libs = imaging::OpenFfmpegLibraries();
        if (!libs) return false;
#define KAVIO_AVW_RESOLVE(lib, name)                                       \
    name = reinterpret_cast<decltype(&::name)>(::dlsym(libs->lib, #name)); \
    if (!name) return false;
        KAVIO_AVW_FUNCTIONS(KAVIO_AVW_RESOLVE)
#undef KAVIO_AVW_RESOLVE
        return true;
    }
};

// The first caller loads the table under call_once, so concurrent first calls never load twice; a
// failed load is not retried for the life of the process.
const AvWriterApi& Av() {
    static AvWriterApi api;
    static std::once_flag once;
    std::call_once(once, [] { api.ok = api.Load(); });
    return api;
}

constexpr std::uint8_t kBackground = 0x40;  // the show's dark grey

std::string AvText(int code) {
    char text[128] = {};
    // Used only after Av().ok has been checked, so av_strerror is resolved by then.
    Av().av_strerror(code, text, sizeof text);
    return text;
}

// One picture fitted and centred on a frame of top-down B,G,R rows.
Status PaintFrame(const std::string& path, int width, int height, std::vector<std::uint8_t>& canvas) {
    // Every call starts from a full grey canvas of width × height × 3 bytes, so the bars around a
    // picture of another shape stay background; for 1280 × 720 that is 2,764,800 bytes.
    canvas.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3, kBackground);
    imaging::ImagingEngine engine;
    imaging::ImageInfo info;
    imaging::DecodedImage image = imaging::DecodeFile(engine, path, 0, &info, nullptr);
    // A picture that cannot be decoded fails the whole movie, named by its path.
    if (image.width <= 0 || image.height <= 0) return Error(ErrorCode::kDecode, path, "the picture could not be read");
    // The layout is computed for a frame grown by kSlideMargin on every side; the picture
    // rectangle it returns is shifted back by that margin when rows are copied below.
    const SlideLayout place =
        LayoutSlide(width + 2 * kSlideMargin, height + 2 * kSlideMargin, image.width, image.height, {.resize = true});
    const SlideRect r = place.picture;
    if (r.empty()) return Error(ErrorCode::kInvalid, path, "the frame is too small");
    imaging::DecodedImage fitted = imaging::ResampleBlock(engine.memory, image, r.width, r.height, imaging::kAutomatic);
    // A resample that failed shows up as a width different from the one asked for.
    if (fitted.width != r.width) return Error(ErrorCode::kNoMemory, path, "the picture could not be fitted");
    for (int y = 0; y < r.height; ++y) {
        const std::uint8_t* src = fitted.top_row(y);
        // Destination offset in bytes: row r.y − kSlideMargin + y, column r.x − kSlideMargin,
        // three bytes per pixel.
        std::uint8_t* dst = canvas.data() + (static_cast<std::size_t>(r.y - kSlideMargin + y) * width +
                                             static_cast<std::size_t>(r.x - kSlideMargin)) *
                                                3;
        for (int x = 0; x < r.width; ++x, dst += 3, src += fitted.channels) {
            if (fitted.channels == 1) {
                // A grey value is spread to all three of B, G and R.
                dst[0] = dst[1] = dst[2] = src[0];
            } else if (fitted.channels == 4) {
                // Inverted CMYK: each ink's remaining light times the black's.
                dst[0] = static_cast<std::uint8_t>(src[2] * src[3] / 255);
                // Worked: a stored pixel of 200, 100, 50, 128 gives B, G, R of 50·128/255 = 25,
                // 100·128/255 = 50 and 200·128/255 = 100, with integer division rounding down.
                dst[1] = static_cast<std::uint8_t>(src[1] * src[3] / 255);
                dst[2] = static_cast<std::uint8_t>(src[0] * src[3] / 255);
            } else {
                // Three-channel pixels are copied in their stored order, which is taken to be B,
                // G, R already.
                dst[0] = src[0], dst[1] = src[1], dst[2] = src[2];
            }
        }
    }
    return {};
}

// Owns the FFmpeg objects of one run.
struct Encoder {
    // Bound at construction; WriteSlideShowMovie has checked ok before it makes an Encoder.
    const AvWriterApi& av = Av();
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* sws = nullptr;
    bool io_open = false;

    // Frees whatever a failed run has set up, checking each pointer for null. The output is closed
    // through format->pb only while io_open says it is open, because freeing the format context
    // does not close it.
    ~Encoder() {
        if (sws) av.sws_freeContext(sws);
        if (packet) av.av_packet_free(&packet);
        if (frame) av.av_frame_free(&frame);
        if (codec) av.avcodec_free_context(&codec);
        if (format) {
            if (io_open) av.avio_closep(&format->pb);
            av.avformat_free_context(format);
        }
    }

    // Sends one frame (or the flush when f is null) and writes what comes out.
    int Push(AVFrame* f) {
        // With a null frame the encoder enters draining mode, after which receive_packet hands out
        // its remaining packets and then AVERROR_EOF.
        int r = av.avcodec_send_frame(codec, f);
        if (r < 0) return r;
        while ((r = av.avcodec_receive_packet(codec, packet)) >= 0) {
            // Each frame lasts one tick; without it the last picture would be one frame short.
            if (packet->duration == 0) packet->duration = 1;
            // Timestamps are in the codec's 1/fps ticks and must be converted to the stream's time
            // base, which the muxer may have changed while writing the header.
            av.av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            r = av.av_interleaved_write_frame(format, packet);
            av.av_packet_unref(packet);
            if (r < 0) return r;
        }
        // EAGAIN (the encoder wants more input) and EOF (fully drained) end the loop normally and
        // map to 0; any other negative code is returned.
        return r == AVERROR(EAGAIN) || r == AVERROR_EOF ? 0 : r;
    }
};

}  // namespace

Status WriteSlideShowMovie(const std::vector<std::string>& files, const std::string& out_path,
                           const SlideMovieOptions& options, const SlideMovieProgress& progress) {
    // An empty list fails before any library is loaded or file opened.
    if (files.empty()) return Error(ErrorCode::kInvalid, out_path, "no pictures for the movie");
    // Sizes are clamped and then rounded down to even, because 4:2:0 chroma halves both
    // dimensions: a width of 1281 becomes 1280, 9000 becomes 7680, and 3 becomes 16.
    const int width = std::clamp(options.width, 16, 7680) & ~1;
    const int height = std::clamp(options.height, 16, 4320) & ~1;
    const int fps = std::clamp(options.frame_rate, 1, 60);
    const int delay = std::clamp(options.delay, kMinSlideDelay, kMaxSlideDelay);
    if (!Av().ok) return Error(ErrorCode::kMediaLibrary, out_path, "the FFmpeg libraries could not be loaded");

    platform::AtomicFile out;
    // Nothing is written to out_path until Commit, so each early return below leaves it with its
    // old contents.
    if (!out.Open(out_path, {.keep_xattrs = false})) return out.failure();
    Encoder e;
    const AvWriterApi& av = e.av;
    if (av.avformat_alloc_output_context2(&e.format, nullptr, "mp4", nullptr) < 0 || !e.format)
        return Error(ErrorCode::kMediaLibrary, out_path, "no MP4 writer");
    // libx264 is preferred by name; any other H.264 encoder the libraries offer is the fallback.
    const AVCodec* codec = av.avcodec_find_encoder_by_name("libx264");
    if (!codec) codec = av.avcodec_find_encoder(AV_CODEC_ID_H264);
    if (!codec) return Error(ErrorCode::kMediaLibrary, out_path, "no H.264 encoder");
    e.stream = av.avformat_new_stream(e.format, nullptr);
    e.codec = av.avcodec_alloc_context3(codec);
    e.frame = av.av_frame_alloc();
    e.packet = av.av_packet_alloc();
    if (!e.stream || !e.codec || !e.frame || !e.packet) return Error(ErrorCode::kNoMemory, out_path);
    e.codec->width = width;
    e.codec->height = height;
    e.codec->pix_fmt = AV_PIX_FMT_YUV420P;
    e.codec->time_base = AVRational{1, fps};
    e.codec->framerate = AVRational{fps, 1};
    // One group of pictures per slide: at the default 10 seconds and 5 fps, each picture is 50
    // frames and forms one GOP.
    e.codec->gop_size = delay * fps;
    // Without B-frames, packets leave the encoder in the order the frames went in.
    e.codec->max_b_frames = 0;
    // The codec headers are placed once in the container instead of in the stream whenever the
    // muxer asks for that.
    if (e.format->oformat->flags & AVFMT_GLOBALHEADER) e.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // The preset is an x264 option and its result is not checked, so a fallback encoder without it
    // runs with its own settings.
    av.av_opt_set(e.codec->priv_data, "preset", "veryfast", 0);
    if (int r = av.avcodec_open2(e.codec, codec, nullptr); r < 0)
        return Error(ErrorCode::kMediaLibrary, out_path, "the H.264 encoder refused: " + AvText(r));
    // Copied after avcodec_open2 so the stream gets the extradata that the open produced.
    av.avcodec_parameters_from_context(e.stream->codecpar, e.codec);
    e.stream->time_base = e.codec->time_base;
    // The movie is written to the AtomicFile's temporary path, not to out_path.
    if (int r = av.avio_open(&e.format->pb, out.temp_path().c_str(), AVIO_FLAG_WRITE); r < 0)
        return Error(ErrorCode::kWrite, out_path, AvText(r));
    // From here on, the destructor must close pb on any early return.
    e.io_open = true;
    if (int r = av.avformat_write_header(e.format, nullptr); r < 0)
        return Error(ErrorCode::kWrite, out_path, AvText(r));

    e.frame->format = AV_PIX_FMT_YUV420P;
    e.frame->width = width;
    e.frame->height = height;
    if (av.av_frame_get_buffer(e.frame, 0) < 0) return Error(ErrorCode::kNoMemory, out_path);
    // Input and output have the same size, so swscale only converts packed B,G,R into planar YUV
    // 4:2:0.
    e.sws = av.sws_getContext(width, height, AV_PIX_FMT_BGR24, width, height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                              nullptr, nullptr);
    if (!e.sws) return Error(ErrorCode::kMediaLibrary, out_path, "no colour converter");

    std::vector<std::uint8_t> canvas;
    std::int64_t pts = 0;
    const int total = static_cast<int>(files.size());
    for (int i = 0; i < total; ++i) {
        if (Status painted = PaintFrame(files[static_cast<std::size_t>(i)], width, height, canvas); !painted.ok())
            return painted;
        // The encoder may still hold a reference to the previous frame's buffers; this gives the
        // frame its own buffers before swscale overwrites them.
        if (av.av_frame_make_writable(e.frame) < 0) return Error(ErrorCode::kNoMemory, out_path);
        const std::uint8_t* planes[1] = {canvas.data()};
        const int strides[1] = {width * 3};
        // Converted once per picture; the loop below re-sends the same pixels with new timestamps.
        av.sws_scale(e.sws, planes, strides, 0, height, e.frame->data, e.frame->linesize);
        // Every picture starts with a key frame, so a player can jump to it.
        for (int f = 0; f < delay * fps; ++f) {
            e.frame->pts = pts++;
            // All frames after the first leave the picture type to the encoder.
            e.frame->pict_type = f == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
            if (int r = e.Push(e.frame); r < 0) return Error(ErrorCode::kWrite, out_path, AvText(r));
        }
        // Progress is reported after each picture's frames are pushed; a false answer returns
        // before the flush and Commit.
        if (progress && !progress(i + 1, total)) return Error(ErrorCode::kCancelled, out_path);
    }
    // Draining after the last picture writes out the packets the encoder still holds.
    if (int r = e.Push(nullptr); r < 0) return Error(ErrorCode::kWrite, out_path, AvText(r));
    // The trailer must be written before pb is closed, because it writes the container's index
    // into the file.
    if (int r = av.av_write_trailer(e.format); r < 0) return Error(ErrorCode::kWrite, out_path, AvText(r));
    // Closed before Commit so that every byte is in the temporary file; io_open is cleared so the
    // destructor does not close it a second time.
    av.avio_closep(&e.format->pb);
    e.io_open = false;
    if (!out.Commit()) return out.failure();
    return {};
}

}  // namespace kavio::output
