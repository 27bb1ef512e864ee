#include "metadata/caption_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "core/file_types.h"
#include "metadata/appended_blocks.h"
#include "metadata/caption_batch.h"
#include "metadata/foreign_trailer.h"
#include "metadata/jpeg_caption.h"
#include "metadata/mac_resources.h"
#include "metadata/photoshop_file.h"
#include "metadata/photoshop_resources.h"
#include "metadata/tiff_caption.h"
#include "platform/atomic_file.h"
#include "platform/byte_reader.h"
#include "platform/file_times.h"
#include "platform/mac_fork.h"

namespace kavio::metadata {

namespace {

constexpr std::size_t kSniffBytes = 4096;
// PostScript text searched for the resource block.
constexpr std::size_t kEpsSearchBytes = 1 << 20;

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

int CountDatasets(const IptcRecord& r) {
    int n = 0;
    IptcForEach(r.stream, [&](int, int, std::string_view) {
        ++n;
        return true;
    });
    return n;
}

bool IsDosEps(std::string_view head) { return head.size() >= 30 && head.substr(0, 4) == "\xC5\xD0\xD3\xC6"; }
bool IsPostScript(std::string_view head) { return head.substr(0, 3) == "%!P"; }
bool IsBinHex(std::string_view head) {
    return head.find("(This file must be converted with BinHex") != std::string_view::npos;
}

bool ReadEpsCaption(const ByteSource& src, std::string_view head, IptcRecord& record) {
    std::uint64_t start = 0, length = src.Size();
    if (IsDosEps(head)) {
        platform::ByteReader r = platform::ByteReader(head).From(4);
        start = r.U32LE();
        length = r.U32LE();
    }
    if (start > src.Size()) return false;
    length = std::min<std::uint64_t>({length, src.Size() - start, kEpsSearchBytes});
    std::string text;
    if (!src.Read(start, static_cast<std::size_t>(length), text)) return false;
    return ReadEpsResourceBlock(text, record);
}

bool ReadContainer(const ByteSource& src, std::string_view head, IptcRecord& record, CaptionSource& kind) {
    if (IsJpeg(head)) {
        kind = CaptionSource::kJpeg;
        return ReadJpegCaption(src, record);
    }
    if (IsTiff(head)) {
        kind = CaptionSource::kTiff;
        return ReadTiffCaption(src, record);
    }
    if (IsPhotoshopFile(head)) {
        kind = CaptionSource::kPhotoshop;
        return ReadPhotoshopCaption(src, record);
    }
    if (IsDosEps(head) || head.substr(0, 4) == "%!PS") {
        kind = CaptionSource::kEps;
        return ReadEpsCaption(src, head, record);
    }
    kind = CaptionSource::kNone;
    return false;
}

bool ReadFrom(const ByteSource& src, const std::string* path, IptcRecord& record, CaptionSource* source) {
    std::string head;
    src.Read(0, static_cast<std::size_t>(std::min<std::uint64_t>(src.Size(), kSniffBytes)), head);
    IptcRecord best;
    CaptionSource kind = CaptionSource::kNone;
    CaptionSource best_kind = CaptionSource::kNone;
    if (ReadContainer(src, head, best, kind)) best_kind = kind;
    // Keep the container's resources whatever wins, so a save preserves them.
    std::string resources = best.resources;

    IptcRecord other;
    if (auto block = ReadAppendedBlock(src, kBlockCaption);
        block && IptcLoadStream(other, *block) && CountDatasets(other) > CountDatasets(best)) {
        best = other;
        best_kind = CaptionSource::kAppended;
    }
    other = {};
    // A PostScript file's caption is saved into its fork only, so a caption
    // there is the one saved last and wins over the file's own block.
    if (path && ReadMacCaption(*path, other) &&
        (CountDatasets(other) > CountDatasets(best) || (IsPostScript(head) && other.HasCaption()))) {
        best = other;
        best_kind = CaptionSource::kMacResources;
    }
    best.resources = std::move(resources);
    if (path) best.source_path = *path;
    record = std::move(best);
    if (source) *source = best_kind;
    return record.HasCaption();
}

// TIFF and Photoshop files: the container is rewritten whole, the chain (if
// any) carried over with the new caption block.
bool SaveRewritten(const std::string& path, const IptcRecord& rec, const TextSaveOptions& opt, bool tiff,
                   ErrorOut error) {
    Result<std::string> read = platform::ReadFile(path);
    if (!read) return error.Fail(read.error());
    const std::string& whole = *read;
    MemorySource src(whole);
    Chain chain = WalkChain(src);
    // Another program's trailer stays at the end of the content, with the
    // new caption and offsets that follow the rewritten content.
    ForeignTrailer foreign;
    TrailerScan scan = FindForeignTrailer(src, chain.start, foreign);
    if (scan == TrailerScan::kUnsafe) {
        return error.Fail(ErrorCode::kDamaged, path,
                          "the AXS trailer is damaged and cannot be updated; the file was left unchanged");
    }
    std::uint64_t content_end = scan == TrailerScan::kFound ? foreign.start : chain.start;
    std::string_view content = std::string_view(whole).substr(0, static_cast<std::size_t>(content_end));
    std::string out;
    Error refused;
    bool ok =
        tiff ? RewriteTiffCaption(content, rec, out, &refused) : RewritePhotoshopCaption(content, rec, out, &refused);
    if (!ok) {
        refused.path = path;
        return error.Fail(std::move(refused));
    }
    if (scan == TrailerScan::kFound) {
        auto moved = RebuildForeignTrailer(src, foreign, out.size(), IptcFileStream(rec));
        if (!moved)
            return error.Fail(ErrorCode::kDamaged, path,
                              "the AXS trailer cannot be moved; the file was left unchanged");
        out += *moved;
    }
    if (!chain.blocks.empty()) out += RebuildChain(src, chain, IptcFileStream(rec), opt.settings, false);
    const Status replaced = platform::ReplaceFile(path, out);
    if (!replaced) return error.Fail(replaced.error());
    return true;
}

bool SaveChain(const std::string& path, const IptcRecord& rec, const TextSaveOptions& opt, ErrorOut error) {
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0) return error.FailErrno(ErrorCode::kRead, path);
    FdSource src(f.fd);
    Chain chain = WalkChain(src);
    std::string tail = RebuildChain(src, chain, IptcFileStream(rec), opt.settings, false);
    // The content before the chain is copied unchanged and the new chain put
    // behind it in a new file, so a crash leaves the old chain or the new one.
    return ReplaceFileTail(path, src, chain.start, 0, {}, tail, error);
}

}  // namespace

bool ReadCaption(const std::string& path, IptcRecord& record, CaptionSource* source) {
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0) {
        record = {};
        if (source) *source = CaptionSource::kNone;
        return false;
    }
    FdSource src(f.fd);
    return ReadFrom(src, &path, record, source);
}

namespace {

// True when caption bytes are there but hold no IPTC datasets that load; an
// empty or zero-filled caption is a caption left empty, not a damaged one.
bool CaptionBytesDamaged(std::string_view data) {
    if (data.find_first_not_of('\0') == std::string_view::npos) return false;
    const std::size_t marker = data.find('\x1C');
    IptcRecord probe;
    return marker == std::string_view::npos || !IptcLoadStream(probe, data.substr(marker));
}

}  // namespace

CaptionRead ReadCaptionChecked(const std::string& path, IptcRecord& record, std::string* fault) {
    if (ReadCaption(path, record)) return CaptionRead::kFound;
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0) {
        *fault = std::strerror(errno);
        return CaptionRead::kUnreadable;
    }
    bool damaged = false;
    if (const auto res = FindResource(record.resources, kResCaption); res && res->data < record.resources.size())
        damaged = CaptionBytesDamaged(std::string_view(record.resources).substr(res->data, res->size));
    if (const auto block = ReadAppendedBlockFile(path, kBlockCaption)) damaged = damaged || CaptionBytesDamaged(*block);
    if (damaged) {
        *fault = "its caption data is damaged";
        return CaptionRead::kDamaged;
    }
    record = IptcRecord{};
    return CaptionRead::kNone;
}

bool ReadCaptionBytes(std::string_view bytes, IptcRecord& record, CaptionSource* source) {
    MemorySource src(bytes);
    return ReadFrom(src, nullptr, record, source);
}

bool TextSave(const std::string& path, const IptcRecord& record, const TextSaveOptions& opt, ErrorOut error) {
    namespace fs = std::filesystem;
    std::string folder = fs::path(path).parent_path().string();
    if (folder.empty()) folder = ".";
    // A save still waiting in the batch must reach the file before it is read again.
    if (opt.batch != nullptr && opt.batch->Pending(path)) opt.batch->Flush();
    platform::FileTimes file_times, folder_times;
    bool have_file_times = platform::GetFileTimes(path, file_times);
    const int times_errno = errno;
    bool have_folder_times = platform::GetFileTimes(folder, folder_times);
    if (!have_file_times) return error.FailErrno(ErrorCode::kRead, path, times_errno);

    // A write-protected file is never replaced, also not by the routes that
    // write a new file beside it.
    if (::access(path.c_str(), W_OK) != 0) return error.FailErrno(ErrorCode::kWrite, path);

    IptcRecord rec = record;
    IptcFoldLocalCaption(rec);

    std::string head;
    {
        Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
        if (f.fd < 0) return error.FailErrno(ErrorCode::kRead, path);
        FdSource src(f.fd);
        src.Read(0, static_cast<std::size_t>(std::min<std::uint64_t>(src.Size(), kSniffBytes)), head);
    }

    bool ok = false;
    bool mac_route = false;
    if (IsJpeg(head)) {
        // JPEG captions are replaced inside the first resource segment, which keeps its other resources.
        IptcRecord jpeg = rec;
        jpeg.resources.clear();
        // A file with a resource fork gets its caption there too, after this one: no batch.
        if (opt.batch != nullptr && !platform::HasResourceFork(path)) {
            bool queued = false;
            const DeferredCaptionWrites defer = [&](int fd, std::vector<FileWrite> writes) {
                queued = true;
                if (opt.mark_changed) file_times.modify.tv_sec += 1;
                opt.batch->Queue(path, fd, std::move(writes), file_times, have_folder_times, folder_times);
            };
            ok = SaveJpegCaption(path, jpeg, opt.settings, opt.resolution, error, &defer);
            // The batch puts the times back once the writes are made.
            if (queued) return true;
        } else {
            ok = SaveJpegCaption(path, jpeg, opt.settings, opt.resolution, error);
        }
    } else if (IsTiff(head) || IsPhotoshopFile(head)) {
        ok = SaveRewritten(path, rec, opt, IsTiff(head), error);
    } else {
        Chain chain;
        bool foreign = false;
        {
            Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
            FdSource src(f.fd);
            chain = WalkChain(src);
            foreign = chain.blocks.empty() && ReadForeignTrailer(src).has_value();
        }
        bool postscript = IsPostScript(head);
        bool has_chain = !chain.blocks.empty() || foreign;
        if (postscript || (!IsBinHex(head) && !has_chain && !core::HasCaptionBlock(core::TypeFromPath(path)))) {
            mac_route = true;
            ok = WriteMacCaption(path, rec, opt.settings, error);
        } else {
            ok = SaveChain(path, rec, opt, error);
        }
    }
    if (ok && !mac_route && rec.HasCaption() && platform::HasResourceFork(path)) {
        ok = WriteMacCaption(path, rec, nullptr, error);
    }

    // Time rule: a caption save is not a change of the picture unless asked.
    if (opt.mark_changed) file_times.modify.tv_sec += 1;
    platform::SetFileTimes(path, file_times);
    if (have_folder_times) platform::SetFileTimes(folder, folder_times);
    return ok;
}

}  // namespace kavio::metadata
