#include "metadata/jpeg_caption.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <optional>
#include <vector>

#include "metadata/foreign_trailer.h"
#include "metadata/photoshop_resources.h"
#include "platform/atomic_file.h"
#include "platform/byte_reader.h"
#include "platform/file_io.h"

namespace kavio::metadata {

namespace {

constexpr std::string_view kHeader30{"Photoshop 3.0\0", 14};
constexpr std::string_view kHeader25{"Adobe_Photoshop2.5:", 19};
constexpr std::size_t kHeader25Size = 27;
// Kept resources are split into segments of this many bytes.
constexpr std::size_t kResourcesPerSegment = 32000;
// Segments walked before a file counts as damaged.
constexpr int kMaxSegments = 4096;

std::size_t HeaderSize(std::string_view payload) {
    if (payload.substr(0, kHeader30.size()) == kHeader30) return kHeader30.size();
    if (payload.substr(0, kHeader25.size()) == kHeader25 && payload.size() >= kHeader25Size) return kHeader25Size;
    return 0;
}

std::optional<std::uint64_t> FindSoi(const ByteSource& src) {
    std::string b;
    for (std::uint64_t at : {std::uint64_t(0), std::uint64_t(128)})
        if (src.Read(at, 2, b) && b == "\xFF\xD8") return at;
    return std::nullopt;
}

struct Segment {
    std::uint64_t pos = 0;  // offset of the FF of the marker
    unsigned marker = 0;
    std::size_t length = 0;  // the stored length (counting itself)
};

// The marker bytes of a header, read a few kilobytes at a time: a header of
// many small segments then costs one read instead of two per segment.
class MarkerWindow {
public:
    explicit MarkerWindow(const ByteSource& src) : src_(src) {}

    // The n bytes at pos; false when the file ends before them.
    bool Get(std::uint64_t pos, std::size_t n, std::string_view& out) {
        if (pos < at_ || pos - at_ > bytes_.size() || bytes_.size() - (pos - at_) < n) {
            const std::uint64_t size = src_.Size();
            if (pos > size || size - pos < n) return false;
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, size - pos));
            if (!src_.Read(pos, std::max(n, want), bytes_)) {
                bytes_.clear();
                return false;
            }
            at_ = pos;
        }
        out = std::string_view(bytes_).substr(static_cast<std::size_t>(pos - at_), n);
        return true;
    }

private:
    static constexpr std::size_t kWindow = 4096;
    const ByteSource& src_;
    std::string bytes_;
    std::uint64_t at_ = 0;
};

// Walks the marker segments after SOI up to SOS or EOI. Returns false when the
// structure breaks before that.
template <typename Fn>
bool WalkSegments(const ByteSource& src, std::uint64_t soi, Fn&& fn) {
    std::uint64_t pos = soi + 2;
    MarkerWindow window(src);
    std::string_view b;
    for (int n = 0; n < kMaxSegments; ++n) {
        if (!window.Get(pos, 2, b)) return false;
        platform::ByteReader r(b);
        const unsigned ff = r.U8(), m = r.U8();
        if (ff != 0xFF) return false;
        if (m == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        if (m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
            pos += 2;
            continue;
        }
        if (m == 0xDA || m == 0xD9) return true;
        if (!window.Get(pos + 2, 2, b)) return false;
        const std::size_t len = platform::ByteReader(b).U16BE();
        if (len < 2) return false;
        if (!fn(Segment{pos, m, len})) return true;
        pos += 2 + len;
    }
    return false;
}

// Reads the run of adjacent APP13 segments starting at pos into resources.
bool ReadApp13Run(const ByteSource& src, std::uint64_t pos, std::string& resources) {
    std::string b, payload;
    bool any = false;
    while (src.Read(pos, 4, b) && b.compare(0, 2, "\xFF\xED") == 0) {
        const std::size_t len = platform::ByteReader(b).From(2).U16BE();
        if (len < 2 || !src.Read(pos + 4, len - 2, payload)) return false;
        std::size_t header = HeaderSize(payload);
        if (header == 0) return any;
        resources.append(payload, header);
        any = true;
        pos += 2 + len;
    }
    return any;
}

// A run of adjacent APP13 resource segments: their joined resources and where
// each segment's part of them lies in the file.
struct ResourceRun {
    std::string resources;
    std::vector<std::pair<std::size_t, std::uint64_t>> pieces;  // (offset in resources, file offset)
    std::uint64_t FileOffset(std::size_t at) const {
        auto it = std::upper_bound(pieces.begin(), pieces.end(), at,
                                   [](std::size_t a, const auto& p) { return a < p.first; });
        --it;  // pieces start at 0, so there is always one
        return it->second + (at - it->first);
    }
};

// Every run of APP13 segments with a resource header in front of the picture.
std::vector<ResourceRun> ResourceRuns(const ByteSource& src, std::uint64_t soi) {
    std::vector<ResourceRun> runs;
    std::uint64_t run_end = 0;
    std::string payload;
    WalkSegments(src, soi, [&](const Segment& s) {
        if (s.marker != 0xED) return true;
        if (!src.Read(s.pos + 4, s.length - 2, payload)) return false;
        std::size_t header = HeaderSize(payload);
        if (header == 0) return true;
        if (runs.empty() || run_end != s.pos) runs.emplace_back();
        ResourceRun& run = runs.back();
        run.pieces.emplace_back(run.resources.size(), s.pos + 4 + header);
        run.resources.append(payload, header);
        run_end = s.pos + 2 + s.length;
        return true;
    });
    return runs;
}

// Writes that set every 0x0425 digest block of the file's resource segments
// to `digest`, skipping those inside [skip_from, skip_to). A block may span
// two segments, so its bytes are mapped one by one.
std::vector<FileWrite> DigestWrites(const std::vector<ResourceRun>& runs, std::string_view digest,
                                    std::uint64_t skip_from, std::uint64_t skip_to) {
    std::vector<FileWrite> writes;
    for (const ResourceRun& run : runs) {
        for (std::size_t at : DigestOffsets(run.resources)) {
            if (run.resources.compare(at, 16, digest) == 0) continue;
            for (std::size_t i = 0; i < 16; ++i) {
                std::uint64_t file_at = run.FileOffset(at + i);
                if (file_at >= skip_from && file_at < skip_to) continue;
                if (!writes.empty() && writes.back().at + writes.back().bytes.size() == file_at)
                    writes.back().bytes.push_back(digest[i]);
                else writes.push_back({file_at, std::string(1, digest[i]), false});
            }
        }
    }
    return writes;
}

// The caption data of the first caption block, which the digests cover.
std::optional<std::string> FirstCaptionData(const std::vector<ResourceRun>& runs) {
    for (const ResourceRun& run : runs) {
        auto block = FindResource(run.resources, kResCaption);
        if (!block) continue;
        std::size_t from = std::min(block->data, run.resources.size());
        return run.resources.substr(from, std::min(block->size, run.resources.size() - from));
    }
    return std::nullopt;
}

// Brings every digest block of a JPEG in memory in line with its caption.
void RefreshDigests(std::string& jpeg, std::size_t soi) {
    MemorySource src(jpeg);
    auto runs = ResourceRuns(src, soi);
    auto data = FirstCaptionData(runs);
    if (!data) return;
    for (const FileWrite& w : DigestWrites(runs, CaptionDigest(*data), 0, 0))
        jpeg.replace(static_cast<std::size_t>(w.at), w.bytes.size(), w.bytes);
}

// Loads the caption from the first 0x0404 block of the resources.
bool CaptionFromJpegResources(IptcRecord& record) {
    auto block = FindResource(record.resources, kResCaption);
    if (!block || block->data >= record.resources.size()) return false;
    std::string_view r = record.resources;
    std::size_t end = std::min(r.size(), block->data + block->size + 5);
    std::string_view data = r.substr(block->data, end - block->data);
    // The stream starts at its first marker: record 1 (kept) or record 2.
    std::size_t start = std::string_view::npos;
    for (std::size_t i = 0; i + 1 < data.size(); ++i) {
        if (data[i] == '\x1C' && (data[i + 1] == '\x02' || (i == 0 && data[i + 1] == '\x01'))) {
            start = i;
            break;
        }
    }
    if (start == std::string_view::npos) return false;
    return IptcLoadStream(record, data.substr(start));
}

bool ReadJpegCaptionFrom(const ByteSource& src, IptcRecord& record) {
    record.stream.clear();
    record.resources.clear();
    record.envelope.clear();
    record.trailer.clear();
    auto soi = FindSoi(src);
    if (!soi) return false;
    // The segment structure finds the image's own APP13 wherever it lies before
    // the scan data; a plain byte scan of the head is the fallback for files
    // whose segment structure is damaged.
    std::optional<std::uint64_t> app13;
    bool intact = WalkSegments(src, *soi, [&](const Segment& s) {
        if (s.marker != 0xED) return true;
        app13 = s.pos;
        return false;
    });
    if (!app13 && !intact) {
        std::string head;
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(src.Size(), kJpegCaptionHead));
        if (!src.Read(0, n, head)) return false;
        std::size_t at = head.find("\xFF\xED");
        if (at == std::string::npos) return false;
        MemorySource mem(head);
        if (!ReadApp13Run(mem, at, record.resources)) {
            record.resources.clear();
            return false;
        }
        return CaptionFromJpegResources(record);
    }
    if (!app13) return false;
    if (!ReadApp13Run(src, *app13, record.resources)) {
        record.resources.clear();
        return false;
    }
    return CaptionFromJpegResources(record);
}

std::string Segments(std::string_view resources) {
    std::string out;
    for (std::size_t i = 0; i < resources.size(); i += kResourcesPerSegment) {
        std::size_t n = std::min(kResourcesPerSegment, resources.size() - i);
        out += "\xFF\xED";
        platform::PutU16BE(out, static_cast<std::uint16_t>(2 + kHeader30.size() + n));
        out += kHeader30;
        out.append(resources.substr(i, n));
    }
    return out;
}

// Where a new APP13 goes: after the last APP0-APP2 segment in front of the
// picture, as other writers place it. Readers join runs of equal segments
// (ICC profiles, FlashPix streams in APP2), so a run is never split; without
// any of these segments it goes right after SOI.
std::size_t InsertionPoint(std::string_view jpeg, std::size_t soi) {
    MemorySource src(jpeg);
    std::size_t at = soi + 2;
    WalkSegments(src, soi, [&](const Segment& s) {
        std::size_t end = static_cast<std::size_t>(s.pos + 2 + s.length);
        if (end > jpeg.size()) return false;
        if (s.marker >= 0xE0 && s.marker <= 0xE2) at = end;
        return true;
    });
    return at;
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

bool ReadJpegCaption(const ByteSource& source, IptcRecord& record) { return ReadJpegCaptionFrom(source, record); }

bool IsJpeg(std::string_view head) {
    MemorySource src(head);
    return FindSoi(src).has_value();
}

bool ReadJpegCaption(std::string_view head, IptcRecord& record) {
    MemorySource src(head);
    return ReadJpegCaptionFrom(src, record);
}

bool ReadJpegCaptionFile(const std::string& path, IptcRecord& record) {
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0) return false;
    FdSource src(f.fd);
    bool found = ReadJpegCaptionFrom(src, record);
    record.source_path = path;
    return found;
}

bool SetJfifDensity(std::string& bytes, int dpi, std::size_t limit) {
    std::string_view view(bytes);
    std::size_t at = view.substr(0, std::min(limit, view.size())).find(std::string_view("JFIF\0", 5));
    if (at == std::string_view::npos || at < 4 || at + 12 > bytes.size()) return false;
    if (view.substr(at - 4, 2) != "\xFF\xE0") return false;
    dpi = std::clamp(dpi, 1, 65535);
    bytes[at + 7] = 1;
    platform::SetU16BE(bytes, at + 8, static_cast<std::uint16_t>(dpi));
    platform::SetU16BE(bytes, at + 10, static_cast<std::uint16_t>(dpi));
    return true;
}

std::string WriteCaptionIntoJpeg(std::string_view jpeg_in, const IptcRecord& record, double resolution) {
    std::string jpeg(jpeg_in);
    if (resolution > 0) SetJfifDensity(jpeg, static_cast<int>(std::lround(resolution)), 100);
    MemorySource src(jpeg);
    auto soi_at = FindSoi(src);
    if (!soi_at) return jpeg;
    std::size_t soi = static_cast<std::size_t>(*soi_at);

    // The first run of APP13 segments that carries resource blocks.
    std::optional<std::size_t> run_start;
    std::vector<std::pair<std::size_t, std::size_t>> photoshop_runs;
    std::string resources;
    WalkSegments(src, soi, [&](const Segment& s) {
        std::size_t pos = static_cast<std::size_t>(s.pos);
        if (pos + 2 + s.length > jpeg.size()) return false;  // a segment cut off by the end
        if (s.marker != 0xED) return true;
        std::string_view payload =
            std::string_view(jpeg).substr(pos + 4, std::min(s.length - 2, jpeg.size() - pos - 4));
        std::size_t header = HeaderSize(payload);
        if (header == 0) return true;
        std::size_t end = pos + 2 + s.length;
        if (!photoshop_runs.empty() && photoshop_runs.back().second == pos) photoshop_runs.back().second = end;
        else photoshop_runs.emplace_back(pos, end);
        if (!run_start && payload.find("8BIM") != std::string_view::npos) run_start = photoshop_runs.size() - 1;
        return true;
    });

    if (!record.resources.empty()) {
        // Kept resources replace every resource segment the file had, so the
        // file never ends up with two captions.
        std::string res = ResourcesForWriting(record);
        if (resolution > 0) SetResolution(res, resolution);
        for (auto it = photoshop_runs.rbegin(); it != photoshop_runs.rend(); ++it)
            jpeg.erase(it->first, it->second - it->first);
        jpeg.insert(InsertionPoint(jpeg, soi), Segments(res));
        RefreshDigests(jpeg, soi);
        return jpeg;
    }
    if (!record.HasCaption()) return jpeg;

    std::string stream = IptcFileStream(record);
    if (run_start) {
        auto [start, end] = photoshop_runs[*run_start];
        // Join the run, so a caption block spanning two segments is replaced whole.
        std::size_t pos = start;
        while (pos < end) {
            const std::size_t len = platform::ByteReader(jpeg).From(pos + 2).U16BE();
            std::string_view payload = std::string_view(jpeg).substr(pos + 4, std::min(len - 2, jpeg.size() - pos - 4));
            resources.append(payload.substr(HeaderSize(payload)));
            pos += 2 + len;
        }
        if (resolution > 0) SetResolution(resources, resolution);
        PutCaptionBlock(resources, stream);
        jpeg.replace(start, end - start, Segments(resources));
        // Other resource segments may carry digests of the caption as well.
        RefreshDigests(jpeg, soi);
        return jpeg;
    }
    std::string res = CaptionResourceBlock(stream, false) + std::string(DefaultResources());
    if (resolution > 0) SetResolution(res, resolution);
    jpeg.insert(InsertionPoint(jpeg, soi), Segments(res));
    RefreshDigests(jpeg, soi);
    return jpeg;
}

std::string WriteFullCaptionIntoJpeg(std::string_view jpeg, const IptcRecord& record, double resolution) {
    IptcRecord padded = record;
    if (padded.HasCaption()) {
        // Envelope, filler and trailer are part of what goes into the file.
        padded.stream = IptcFileStreamWithFiller(record, kJpegCaptionRoom);
        padded.envelope.clear();
        padded.trailer.clear();
    }
    return WriteCaptionIntoJpeg(jpeg, padded, resolution);
}

bool PatchCaptionIntoJpegFile(const std::string& path, const IptcRecord& record, double resolution, ErrorOut error) {
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0) return error.FailErrno(ErrorCode::kRead, path);
    FdSource src(f.fd);
    Chain chain = WalkChain(src);
    std::string content;
    if (!src.Read(0, static_cast<std::size_t>(chain.start), content)) return error.FailErrno(ErrorCode::kRead, path);
    if (!IsJpeg(content)) return error.Fail(ErrorCode::kNotSupported, path, "not a JPEG file");
    std::string tail;
    if (!src.Read(chain.start, static_cast<std::size_t>(src.Size() - chain.start), tail))
        return error.FailErrno(ErrorCode::kRead, path);
    const Status replaced = platform::ReplaceFile(path, WriteFullCaptionIntoJpeg(content, record, resolution) + tail);
    if (!replaced) return error.Fail(replaced.error());
    return true;
}

namespace {

// The bytes an in-place caption overwrite changes: the caption span of the
// resource segment and, with a resolution, the head holding the JFIF density.
struct CaptionPatch {
    std::uint64_t at = 0;
    std::string bytes;
    // The changed bytes of the JFIF density, only those: the segment may sit
    // right next to the caption, whose bytes must not be written twice.
    std::uint64_t head_at = 0;
    std::string head;  // empty when unchanged

    // The crash-safe form of the same change, when the room allows it: the new
    // datasets are first written into filler space that readers skip (stage),
    // then one 5-byte filler header in front of the old datasets hides them
    // (commit), then resources outside the caption follow (finish).
    std::size_t room = 0;  // bytes of the caption room
    bool odd = false;      // the old block size is odd; the size field changes too
    bool staged = false;
    std::uint64_t stage_at = 0;
    std::string stage;
    std::uint64_t commit_at = 0;
    std::string commit;
    std::uint64_t finish_at = 0;
    std::string finish;
    // Digest blocks of resource segments other than the caption's.
    std::vector<FileWrite> digests;
};

constexpr std::size_t kMaxFillerValue = 0x7FFF;
// A write of a few bytes inside one sector is not torn by a power loss.
constexpr std::uint64_t kSector = 512;

std::string FillerHeader(std::size_t length) {
    std::string h = "\x1C\x02";
    h.push_back(static_cast<char>(kIptcFiller));
    platform::PutU16BE(h, static_cast<std::uint16_t>(length));
    return h;
}

struct Staging {
    std::size_t stage_at = 0;  // offsets inside the room
    std::string stage;
    std::size_t commit_at = 0;
    std::string commit;
};

// Finds where the new datasets can be staged inside the old room. The
// datasets the old and new caption share at their front (envelope, usually
// the version dataset) stay, as does the trailer at the room's end; the rest
// of the new datasets go into the value of an old filler, followed by a filler
// up to the trailer, and the commit turns the first old dataset after the
// shared ones into a filler reaching up to them.
std::optional<Staging> PlanStaging(std::string_view old_room, const IptcRecord& record) {
    IptcRecord bare;
    bare.stream = record.stream;
    std::string stream = IptcFileStreamWithFiller(bare, 0);  // without filler, envelope, trailer
    if (stream.empty()) return std::nullopt;
    std::string front = record.envelope + stream;
    // Whole datasets in common; record 2 must follow them, so at least the envelope is shared.
    std::size_t shared = 0;
    while (shared < front.size()) {
        std::size_t data = 0, length = 0;
        if (!detail::IptcHeaderAt(front, shared, data, length)) return std::nullopt;
        if (data + length > old_room.size() ||
            front.compare(shared, data + length - shared, old_room, shared, data + length - shared) != 0)
            break;
        shared = data + length;
    }
    if (shared < record.envelope.size()) return std::nullopt;
    std::size_t k = shared;
    std::string_view body = std::string_view(front).substr(k);
    const std::string& trailer = record.trailer;
    if (old_room.size() < k + trailer.size() || old_room.substr(old_room.size() - trailer.size()) != trailer)
        return std::nullopt;
    std::size_t limit = old_room.size() - trailer.size();

    // The old room must be whole datasets, with boundaries at k and at the trailer.
    bool at_k = false, at_limit = limit == old_room.size();
    std::vector<std::pair<std::size_t, std::size_t>> free;  // filler values between k and the trailer
    std::size_t pos = 0;
    while (pos < old_room.size()) {
        std::size_t data = 0, length = 0;
        if (!detail::IptcHeaderAt(old_room, pos, data, length)) return std::nullopt;
        if (pos == k) at_k = true;
        if (pos == limit) at_limit = true;
        if (pos >= k && data + length <= limit && old_room[pos + 1] == '\x02' &&
            static_cast<unsigned char>(old_room[pos + 2]) == kIptcFiller)
            free.emplace_back(data, data + length);
        pos = data + length;
    }
    if (!at_k || !at_limit || k >= limit) return std::nullopt;
    for (auto [a, b] : free) {
        std::size_t end = a + body.size() + 5;
        if (end > b || limit - end > kMaxFillerValue || a - k - 5 > kMaxFillerValue) continue;
        Staging found;
        found.stage_at = a;
        found.stage = std::string(body) + FillerHeader(limit - end);
        found.commit_at = k;
        found.commit = FillerHeader(a - k - 5);
        return found;
    }
    return std::nullopt;
}

bool SameCaption(std::string_view a, std::string_view b) {
    IptcRecord x, y;
    bool ha = IptcLoadStream(x, a), hb = IptcLoadStream(y, b);
    return ha == hb && x.stream == y.stream && x.envelope == y.envelope && x.trailer == y.trailer;
}

InPlace PlanCaptionOverwrite(const ByteSource& src, const IptcRecord& record, double resolution, CaptionPatch& patch) {
    auto soi = FindSoi(src);
    if (!soi) return InPlace::kNoRoom;
    std::optional<Segment> app13;
    WalkSegments(src, *soi, [&](const Segment& s) {
        if (s.marker != 0xED) return true;
        app13 = s;
        return false;
    });
    if (!app13) return InPlace::kNoRoom;
    std::string payload;
    if (!src.Read(app13->pos + 4, app13->length - 2, payload)) return InPlace::kNoRoom;
    std::size_t header = HeaderSize(payload);
    if (header == 0) return InPlace::kNoRoom;
    std::string_view res = std::string_view(payload).substr(header);
    auto block = FindResource(res, kResCaption);
    if (!block) return InPlace::kNoRoom;
    std::size_t data = header + block->data;
    if (data > payload.size()) return InPlace::kNoRoom;
    // The room is the old even size, but never past this segment.
    std::size_t room = std::min((block->size + 1) & ~std::size_t(1), payload.size() - data);
    std::string stream = IptcFileStreamWithFiller(record, 0);
    if (!(stream.size() == room || stream.size() + 5 <= room)) return InPlace::kNoRoom;
    stream = IptcFileStreamWithFiller(record, room);
    if (stream.size() != room) return InPlace::kNoRoom;
    auto finish = [&](std::string& bytes) {
        // An odd old size grows by its pad byte, so the declared size covers the
        // whole new stream and the block keeps its length.
        if (room != block->size) platform::SetU16BE(bytes, data - 2, static_cast<std::uint16_t>(room));
        std::string tail = bytes.substr(header);
        UpdateCaptionDigest(tail);
        if (resolution > 0) SetResolution(tail, resolution);
        bytes.replace(header, std::string::npos, tail);
    };
    // The span from the first to the last byte in which two payloads differ.
    auto span = [&](const std::string& from, const std::string& to, std::uint64_t& at, std::string& bytes) {
        std::size_t first = 0;
        while (first < from.size() && from[first] == to[first]) ++first;
        std::size_t last = from.size();
        while (last > first && from[last - 1] == to[last - 1]) --last;
        at = app13->pos + 4 + first;
        bytes = to.substr(first, last - first);
    };
    std::string updated = payload;
    updated.replace(data, room, stream);
    finish(updated);
    span(payload, updated, patch.at, patch.bytes);

    patch.room = room;
    patch.odd = room != block->size;
    patch.staged = false;
    // The caption data as it stands after the writes: staging lays it out
    // differently from the single write.
    std::string final_room = stream;
    std::string_view old_room = std::string_view(payload).substr(data, room);
    if (room == block->size) {
        if (auto st = PlanStaging(old_room, record)) {
            std::string staged_room(old_room);
            staged_room.replace(st->stage_at, st->stage.size(), st->stage);
            std::string committed_room = staged_room;
            committed_room.replace(st->commit_at, st->commit.size(), st->commit);
            std::uint64_t commit_at = app13->pos + 4 + data + st->commit_at;
            // Each stage must read as one caption or the other, and the commit
            // must not straddle a sector.
            if (SameCaption(staged_room, old_room) && SameCaption(committed_room, stream) &&
                commit_at / kSector == (commit_at + st->commit.size() - 1) / kSector) {
                patch.staged = true;
                patch.stage_at = app13->pos + 4 + data + st->stage_at;
                patch.stage = std::move(st->stage);
                patch.commit_at = commit_at;
                patch.commit = std::move(st->commit);
                final_room = committed_room;
                std::string committed = payload;
                committed.replace(data, room, committed_room);
                std::string final_payload = committed;
                finish(final_payload);
                span(committed, final_payload, patch.finish_at, patch.finish);
            }
        }
    }
    // Digest blocks outside this segment: the one inside it came with the caption.
    std::uint64_t seg_from = app13->pos + 4, seg_to = app13->pos + 2 + app13->length;
    patch.digests = DigestWrites(ResourceRuns(src, *soi), CaptionDigest(final_room), seg_from, seg_to);
    patch.head.clear();
    std::string head;
    if (resolution > 0 && src.Read(0, static_cast<std::size_t>(std::min<std::uint64_t>(256, src.Size())), head)) {
        std::string dense = head;
        if (SetJfifDensity(dense, static_cast<int>(std::lround(resolution)), 256)) {
            std::size_t first = 0;
            while (first < head.size() && head[first] == dense[first]) ++first;
            std::size_t last = head.size();
            while (last > first && head[last - 1] == dense[last - 1]) --last;
            patch.head_at = first;
            patch.head = dense.substr(first, last - first);
        }
    }
    return InPlace::kDone;
}

// Staged: the new datasets land where readers skip them and are made durable
// before the small commit makes them the caption; a disk may write back even
// one page out of order, so this holds when both share a page too. The commit
// is made durable before anything else is written, since the next save stages
// into what this commit freed. Otherwise the caption goes in a single write.
// Digests and the density come last: a crash before them leaves them merely stale.
std::vector<FileWrite> WritesOf(const CaptionPatch& patch) {
    std::vector<FileWrite> writes;
    if (patch.staged) {
        writes.push_back({patch.stage_at, patch.stage, true});
        writes.push_back({patch.commit_at, patch.commit, true});
        if (!patch.finish.empty()) writes.push_back({patch.finish_at, patch.finish, false});
    } else if (!patch.bytes.empty()) {
        writes.push_back({patch.at, patch.bytes, false});
    }
    writes.insert(writes.end(), patch.digests.begin(), patch.digests.end());
    if (!patch.head.empty()) writes.push_back({patch.head_at, patch.head, false});
    return writes;
}

InPlace ApplyPatch(int fd, const CaptionPatch& patch) {
    for (const FileWrite& w : WritesOf(patch)) {
        if (!platform::WriteAllAt(fd, w.bytes, w.at)) return InPlace::kIoError;
        if (w.sync && ::fdatasync(fd) != 0) return InPlace::kIoError;
    }
    return InPlace::kDone;
}

}  // namespace

std::optional<std::vector<FileWrite>> PlanInPlaceCaptionWrites(const ByteSource& source, const IptcRecord& record,
                                                               double resolution) {
    CaptionPatch patch;
    if (PlanCaptionOverwrite(source, record, resolution, patch) != InPlace::kDone || !patch.staged) return std::nullopt;
    return WritesOf(patch);
}

InPlace OverwriteCaptionIfFits(int fd, const IptcRecord& record, double resolution) {
    FdSource src(fd);
    CaptionPatch patch;
    InPlace plan = PlanCaptionOverwrite(src, record, resolution, patch);
    return plan == InPlace::kDone ? ApplyPatch(fd, patch) : plan;
}

bool SaveJpegCaption(const std::string& path, const IptcRecord& record, const EditSettings* settings, double resolution,
                     ErrorOut error, const DeferredCaptionWrites* defer) {
    Fd f{::open(path.c_str(), O_RDWR | O_CLOEXEC)};
    if (f.fd < 0) return error.FailErrno(ErrorCode::kWrite, path);
    FdSource src(f.fd);
    Chain chain = WalkChain(src);
    // Another program's trailer before our chain gets the new caption too,
    // and its offsets follow the content when that changes length.
    ForeignTrailer foreign;
    TrailerScan scan = FindForeignTrailer(src, chain.start, foreign);
    if (scan == TrailerScan::kUnsafe) {
        return error.Fail(ErrorCode::kDamaged, path,
                          "the AXS trailer is damaged and cannot be updated; the file was left unchanged");
    }
    bool has_foreign = scan == TrailerScan::kFound;
    std::uint64_t content_end = has_foreign ? foreign.start : chain.start;
    std::string foreign_iptc = IptcFileStream(record);
    // The APP13 segment carries the caption; a caption block is only kept up
    // to date in a chain the file already has, since other tools report a
    // trailer they do not know as a fault of the file. A trailer that only our
    // reader finds counts as a chain: our caption block must follow it, or
    // its older caption would still be read.
    bool has_trailer = !chain.blocks.empty() || scan == TrailerScan::kLoose;
    std::string caption_block = has_trailer ? IptcFileStream(record) : std::string();
    // The foreign trailer as it is written when the content keeps its length.
    std::optional<std::string> foreign_in_place;
    bool foreign_changes = false;
    if (has_foreign) {
        foreign_in_place = RebuildForeignTrailer(src, foreign, foreign.start, foreign_iptc);
        std::string old;
        if (!foreign_in_place || !src.Read(foreign.start, static_cast<std::size_t>(foreign.end - foreign.start), old)) {
            return error.Fail(ErrorCode::kDamaged, path, "the AXS trailer cannot be read");
        }
        foreign_changes = old != *foreign_in_place;
    }

    // Without a chain to update, the caption is overwritten in place. With
    // one, the overwrite and the new chain go into a new file that replaces
    // the old one at once: the chain cannot change size in place without a
    // moment in which neither caption is readable.
    CaptionPatch patch;
    InPlace plan = PlanCaptionOverwrite(src, record, resolution, patch);
    // A room too small to stage in (another tool's exact-size caption) gets
    // the full room now, so that the following saves are staged in place.
    if (plan == InPlace::kDone && !patch.staged && !patch.odd && patch.room < kJpegCaptionRoom) plan = InPlace::kNoRoom;
    // An overwrite that cannot be staged is made in a new file as well, so
    // no save ever leaves a half-written caption.
    if (plan == InPlace::kDone && patch.staged && !has_trailer && !foreign_changes && !settings) {
        if (defer != nullptr) {
            const int fd = f.fd;
            f.fd = -1;
            (*defer)(fd, WritesOf(patch));
            return true;
        }
        if (ApplyPatch(f.fd, patch) == InPlace::kDone) return true;
        // A failed pwrite or fdatasync is a write failure with the system's reason, not a seek.
        return error.FailErrno(ErrorCode::kWrite, path);
    }
    if (plan == InPlace::kDone) {
        // Rewrite from the last caption block on (the pictures stored before it
        // stay); without one, from a trailing settings block, else at the end.
        std::uint64_t cut = src.Size();
        Chain tail_chain;
        for (const ChainBlock& b : chain.blocks) {
            tail_chain.blocks.push_back(b);
            if (b.type == kBlockCaption) {
                cut = b.start;
                break;
            }
        }
        if (cut == src.Size()) {
            tail_chain.blocks.clear();
            if (!chain.blocks.empty() && chain.blocks.front().type == kBlockSettings) {
                tail_chain.blocks.push_back(chain.blocks.front());
                cut = chain.blocks.front().start;
            }
        }
        if (has_foreign) {
            // The trailer lies before the chain: both are written anew.
            cut = foreign.start;
            tail_chain = chain;
        }
        std::string tail = RebuildChain(src, tail_chain, caption_block, settings, false);
        if (has_foreign) tail.insert(0, *foreign_in_place);
        // The caption span, other digests and the density lie apart; they
        // go into the new file as one patch over the bytes they span.
        std::vector<FileWrite> writes = patch.digests;
        if (!patch.bytes.empty()) writes.push_back({patch.at, patch.bytes, false});
        if (!patch.head.empty()) writes.push_back({patch.head_at, patch.head, false});
        if (!writes.empty()) {
            std::uint64_t from = src.Size(), to = 0;
            for (const FileWrite& w : writes) {
                from = std::min(from, w.at);
                to = std::max<std::uint64_t>(to, w.at + w.bytes.size());
            }
            std::string span;
            if (!src.Read(from, static_cast<std::size_t>(to - from), span))
                return error.FailErrno(ErrorCode::kRead, path);
            for (const FileWrite& w : writes)
                span.replace(static_cast<std::size_t>(w.at - from), w.bytes.size(), w.bytes);
            patch.at = from;
            patch.bytes = std::move(span);
        }
        return ReplaceFileTail(path, src, cut, patch.at, patch.bytes, tail, error);
    }

    // Full rewrite through a temporary file beside the original.
    std::string whole;
    if (!src.Read(0, static_cast<std::size_t>(src.Size()), whole)) return error.FailErrno(ErrorCode::kRead, path);
    std::string blocks = RebuildChain(src, chain, caption_block, settings, true);
    std::string jpeg = WriteFullCaptionIntoJpeg(
        std::string_view(whole).substr(0, static_cast<std::size_t>(content_end)), record, resolution);
    if (has_foreign) {
        auto moved = RebuildForeignTrailer(src, foreign, jpeg.size(), foreign_iptc);
        if (!moved) {
            return error.Fail(ErrorCode::kDamaged, path,
                              "the AXS trailer cannot be moved; the file was left unchanged");
        }
        jpeg += *moved;
    }
    jpeg += blocks;
    const Status replaced = platform::ReplaceFile(path, jpeg);
    if (!replaced) return error.Fail(replaced.error());
    return true;
}

}  // namespace kavio::metadata
