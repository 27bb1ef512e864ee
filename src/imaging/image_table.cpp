/*
 * Tracks pixel memory through MemoryAccount and keeps decoded pictures in the fixed slots of
 * ImageTable. Blocks of 8 MiB or more are mapped rather than malloc'd, and one released large
 * block is kept as a spare for the next large request. A failed allocation drops the spare, then
 * asks the handler and retries. StoreImage writes a little-endian bitmap header, plus a grey
 * palette for 8-bit, just before the rows. Per-slot generations let ImageRef free only the picture
 * it adopted.
 */
#include "imaging/image_table.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace kavio::imaging {

const char* const kLowMemoryQuestion =
    "Not enough memory to complete operation\nPlease quit some applications\nDo you want to Continue ?";
const char* const kLowMemoryTitle = "ERROR";

// Large pixel blocks are mapped on huge pages where the system offers them and
// filled in one call: a full-size decode otherwise spends a third of its time
// on page faults.
constexpr std::size_t kMappedBlock = std::size_t(8) << 20;

// The same 8 MiB threshold picks free or munmap in Release, so both sides must see the same size;
// madvise results are ignored.
static void* AllocateRaw(std::size_t bytes) {
    if (bytes < kMappedBlock) return std::malloc(bytes);
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    ::madvise(p, bytes, MADV_HUGEPAGE);
    ::madvise(p, bytes, MADV_POPULATE_WRITE);
    return p;
}

static std::size_t PageRound(std::size_t bytes) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Example with 4096-byte pages: 5000 rounds to 8192.
    return (bytes + page - 1) / page * page;
}

void MemoryAccount::DropSpare() {
    if (spare_) ::munmap(spare_, spare_bytes_);
    spare_ = nullptr;
    spare_bytes_ = 0;
}

void* MemoryAccount::Allocate(std::size_t bytes) {
    if (bytes == 0 || bytes > kMaxBlock) return nullptr;
    // A kept block serves any large request it covers; the part beyond it goes
    // back, so Release can unmap by the size it is given.
    if (spare_ && bytes >= kMappedBlock && spare_bytes_ >= bytes) {
        const std::size_t keep = PageRound(bytes);
        if (spare_bytes_ > keep) ::munmap(static_cast<uint8_t*>(spare_) + keep, spare_bytes_ - keep);
        void* p = spare_;
        spare_ = nullptr;
        spare_bytes_ = 0;
        ++blocks_;
        bytes_ += bytes;
        return p;
    }
    // Retries until memory comes: first the spare is dropped, then the handler is asked; no
    // handler, or one returning false, ends with null.
    for (;;) {
        void* p = AllocateRaw(bytes);
        if (p) {
            ++blocks_;
            bytes_ += bytes;
            return p;
        }
        if (spare_) {  // give the kept block back before troubling the user
            DropSpare();
            continue;
        }
        if (!handler_ || !handler_(bytes)) return nullptr;
    }
}

void MemoryAccount::Release(void* block, std::size_t bytes) {
    if (!block) return;
    if (bytes < kMappedBlock) {
        std::free(block);
    } else if (bytes <= kMaxSpare && PageRound(bytes) > spare_bytes_) {
        DropSpare();
        spare_ = block;
        spare_bytes_ = PageRound(bytes);
    } else {
        ::munmap(block, bytes);
    }
    // Counters drop by the size given, which must match what Allocate added.
    --blocks_;
    bytes_ -= bytes;
}

// Percentage of physical memory in use, from the kernel's own accounting.
static int SystemMemoryLoad() {
    FILE* f = std::fopen("/proc/meminfo", "r");
    if (!f) return 0;
    char line[256];
    long long total = 0, avail = -1;
    while (std::fgets(line, sizeof line, f)) {
        long long v = 0;
        if (std::sscanf(line, "MemTotal: %lld", &v) == 1) total = v;
        else if (std::sscanf(line, "MemAvailable: %lld", &v) == 1) avail = v;
    }
    std::fclose(f);
    if (total <= 0 || avail < 0) return 0;
    // Example: MemTotal 16000000 and MemAvailable 4000000 give 75; a file without MemAvailable
    // gives 0.
    return static_cast<int>(100 - avail * 100 / total);
}

int MemoryAccount::MemoryHeadroom() const {
    const int load = SystemMemoryLoad();
    // 15000 only when load is at most 75%, the account holds at most 30 MB, and it holds at most
    // 10 MB or load is at most 60%; 20 MB at load 70 gives 0.
    if (load <= 75 && bytes_ <= 30'000'000 && (bytes_ <= 10'000'000 || load <= 60)) return 15000;
    return 0;
}

PixelBlock& PixelBlock::operator=(PixelBlock&& o) noexcept {
    if (this != &o) {
        // Releases the held block before taking over; the self-check keeps a self-move from
        // freeing the data it would keep.
        Reset();
        data_ = o.data_;
        size_ = o.size_;
        account_ = o.account_;
        o.data_ = nullptr;
        o.size_ = 0;
        o.account_ = nullptr;
    }
    return *this;
}

void PixelBlock::Reset() {
    if (data_ && account_) account_->Release(data_, size_);
    data_ = nullptr;
    size_ = 0;
    account_ = nullptr;
}

PixelBlock AllocBlock(MemoryAccount& account, std::size_t bytes) {
    PixelBlock b;
    void* p = account.Allocate(bytes);
    if (!p) return b;
    b.data_ = static_cast<uint8_t*>(p);
    b.size_ = bytes;
    b.account_ = &account;
    return b;
}

PixelBlock AllocPixelBlock(MemoryAccount& account, int32_t width, int32_t height, int bytes_per_pixel) {
    if (width <= 0 || height <= 0 || bytes_per_pixel <= 0 || bytes_per_pixel > 4) return {};
    const std::size_t stride = RowStride(width, bytes_per_pixel);
    const std::size_t rows = static_cast<std::size_t>(height);
    // Checked by division so stride * rows + 2 * kHeadRoom cannot exceed kMaxBlock or wrap;
    // kHeadRoom at each end leaves space for the header StoreImage writes before the rows.
    if (stride > (MemoryAccount::kMaxBlock - 2 * kHeadRoom) / rows) return {};
    return AllocBlock(account, stride * rows + 2 * kHeadRoom);
}

static void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
static void PutLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void CmykRowsToBgr(uint8_t* rows, int32_t width, int32_t height) {
    // Forward in place is safe: each 3-byte output lies at or before its 4-byte input.
    const std::size_t in_stride = RowStride(width, 4), out_stride = RowStride(width, 3);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* in = rows + in_stride * static_cast<std::size_t>(y);
        uint8_t* out = rows + out_stride * static_cast<std::size_t>(y);
        for (int32_t x = 0; x < width; ++x, in += 4, out += 3) {
            // Inverted inks: 255 = no ink, so each colour is ink-free part times black's.
            const unsigned c = in[0], m = in[1], ye = in[2], k = in[3];
            // Example: c = 255, k = 128 gives (32640 + 127) / 255 = 128; adding 127 rounds to
            // nearest.
            const uint8_t r = static_cast<uint8_t>((c * k + 127) / 255);
            const uint8_t g = static_cast<uint8_t>((m * k + 127) / 255);
            const uint8_t b = static_cast<uint8_t>((ye * k + 127) / 255);
            out[0] = b;
            out[1] = g;
            out[2] = r;
        }
    }
}

ImageHandle ImageTable::StoreImage(PixelBlock&& block, std::size_t header_offset, int32_t width, int32_t height,
                                   PixelMode mode, int32_t pixels_per_metre) {
    if (!block || width <= 0 || height <= 0) return kNoImage;
    int slot = -1;
    // The handle is the index of the first free slot; a full table gives kNoImage.
    for (int i = 0; i < kSlots; ++i) {
        if (!slots_[i].in_use) {
            slot = i;
            break;
        }
    }
    if (slot < 0) return kNoImage;
    const int bpp = mode == PixelMode::Gray ? 1 : mode == PixelMode::Cmyk ? 4 : 3;
    // CmykToRgb rows arrive at 4 bytes per pixel and are converted in place to 3, so the bounds
    // check uses the input width.
    const std::size_t in_bpp = mode == PixelMode::CmykToRgb ? 4 : static_cast<std::size_t>(bpp);
    const std::size_t header_room = bpp == 1 ? kBitmapHeaderSize + kPaletteSize : kBitmapHeaderSize;
    // Division avoids overflow; the header must fit in front of the rows, within header_offset
    // bytes.
    if (header_offset < header_room || header_offset > block.size() ||
        RowStride(width, static_cast<int>(in_bpp)) > (block.size() - header_offset) / static_cast<std::size_t>(height))
        return kNoImage;
    uint8_t* rows = block.data() + header_offset;
    if (mode == PixelMode::CmykToRgb) CmykRowsToBgr(rows, width, height);

    // Writes a 40-byte little-endian bitmap info header with width, height, one plane, bit count,
    // and the same pixels per metre at offsets 24 and 28; 8-bit slots also get a 256-entry grey
    // palette after it.
    uint8_t* h = rows - header_room;
    std::memset(h, 0, kBitmapHeaderSize);
    PutLe32(h, 40);
    PutLe32(h + 4, static_cast<uint32_t>(width));
    PutLe32(h + 8, static_cast<uint32_t>(height));
    PutLe16(h + 12, 1);
    PutLe16(h + 14, static_cast<uint16_t>(bpp * 8));
    PutLe32(h + 24, static_cast<uint32_t>(pixels_per_metre));
    PutLe32(h + 28, static_cast<uint32_t>(pixels_per_metre));
    if (bpp == 1) {
        uint8_t* pal = h + kBitmapHeaderSize;
        for (int i = 0; i < 256; ++i) {
            pal[4 * i] = pal[4 * i + 1] = pal[4 * i + 2] = static_cast<uint8_t>(i);
            pal[4 * i + 3] = 0;
        }
    }
    Slot& s = slots_[slot];
    // header_offset points at the header, not the rows; GetImageBits adds the header and palette
    // sizes back.
    s.header_offset = static_cast<std::size_t>(h - block.data());
    s.block = std::move(block);
    s.width = width;
    s.height = height;
    s.bits = bpp * 8;
    // Lock pointers and any display bitmap from an earlier use of the slot are cleared.
    s.locked_view = nullptr;
    s.pixels = nullptr;
    s.display.reset();
    s.in_use = true;
    return slot;
}

ImageHandle ImageTable::StoreImage(DecodedImage&& image, PixelMode mode) {
    ImageHandle h = StoreImage(std::move(image.block), kHeadRoom, image.width, image.height, mode);
    return h;
}

uint8_t* ImageTable::GetImageBits(ImageHandle h, int32_t* width, int32_t* height, int* bits) {
    if (!Valid(h)) return nullptr;
    Slot& s = slots_[h];
    s.locked_view = s.block.data() + s.header_offset;
    // Unlike GetImageSize, this records the rows as locked until ReleaseImageBits clears the
    // pointers.
    s.pixels = s.locked_view + (s.bits == 8 ? kBitmapHeaderSize + kPaletteSize : kBitmapHeaderSize);
    if (width) *width = s.width;
    if (height) *height = s.height;
    if (bits) *bits = s.bits;
    return s.pixels;
}

void ImageTable::ReleaseImageBits(ImageHandle h) {
    if (!Valid(h)) return;
    slots_[h].locked_view = nullptr;
    slots_[h].pixels = nullptr;
}

bool ImageTable::GetImageSize(ImageHandle h, int32_t* width, int32_t* height, int* bits) const {
    if (!Valid(h)) return false;
    const Slot& s = slots_[h];
    if (width) *width = s.width;
    if (height) *height = s.height;
    if (bits) *bits = s.bits;
    return true;
}

const uint8_t* ImageTable::GetImageHeader(ImageHandle h) const {
    if (!Valid(h)) return nullptr;
    return slots_[h].block.data() + slots_[h].header_offset;
}

int ImageTable::FreeImage(ImageHandle h) {
    if (!Valid(h)) return -1;
    slots_[h] = Slot{};
    // Bumping the generation stops an ImageRef made before this free from freeing a picture later
    // stored in the slot.
    ++generations_[h];
    return 0;
}

ImageRef ImageRef::Adopt(ImageTable& table, ImageHandle h) {
    ImageRef ref;
    if (!table.InUse(h)) return ref;
    ref.owner_ = std::make_shared<Owner>();
    ref.owner_->table = &table;
    ref.owner_->alive = table.lifetime();
    ref.owner_->handle = h;
    ref.owner_->generation = table.generation(h);
    return ref;
}

ImageHandle ImageRef::Release() {
    // Only a sole owner may release; released is set so ~Owner leaves the slot alive for the
    // caller, who gets the handle.
    if (!owner_ || owner_.use_count() != 1) return kNoImage;
    owner_->released = true;
    const ImageHandle h = owner_->handle;
    owner_.reset();
    return h;
}

ImageRef::Owner::~Owner() {
    // Frees only while the table lives and the slot still holds the adopted generation.
    if (released || alive.expired()) return;
    if (table->InUse(handle) && table->generation(handle) == generation) table->FreeImage(handle);
}

bool ImageTable::ReplaceImage(ImageHandle target, ImageHandle source) {
    if (!Valid(target) || !Valid(source) || target == source) return false;
    // The target now holds the source picture and keeps its own generation, so refs to target stay
    // valid; freeing source disposes of the old target picture and bumps source's generation.
    std::swap(slots_[target], slots_[source]);
    FreeImage(source);
    return true;
}

void ImageTable::SetDisplayBitmap(ImageHandle h, std::unique_ptr<DisplayBitmap> bitmap) {
    if (Valid(h)) slots_[h].display = std::move(bitmap);
}

DisplayBitmap* ImageTable::GetDisplayBitmap(ImageHandle h) const {
    return Valid(h) ? slots_[h].display.get() : nullptr;
}

void ImageTable::InvalidateDisplayBitmap(ImageHandle h) {
    if (Valid(h)) slots_[h].display.reset();
}

int ImageTable::slots_in_use() const {
    int n = 0;
    for (const Slot& s : slots_) n += s.in_use ? 1 : 0;
    return n;
}

bool ReplaceWithBlock(ImageTable& table, ImageHandle h, DecodedImage&& image) {
    // Any channel count other than 1 or 4 is stored as RGB.
    const PixelMode mode = image.channels == 1   ? PixelMode::Gray
                           : image.channels == 4 ? PixelMode::Cmyk
                                                 : PixelMode::Rgb;
    ImageHandle n = table.StoreImage(std::move(image), mode);
    // A failed store leaves h unchanged.
    if (n < 0) return false;
    return table.ReplaceImage(h, n);
}

}  // namespace kavio::imaging
