// The in-memory form of every picture: uncompressed bottom-up bitmaps held in
// the slots of a fixed 1000-entry table and addressed by small integer handles,
// plus the one counted allocator every pixel block comes from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace kavio::imaging {

using ImageHandle = int;
constexpr ImageHandle kNoImage = -1;

// The wanted size of an open. Decoders and stored settings keep it packed in
// one int (0 full size, 1..999 longest side, 1000 and more for the editor,
// where CMYK stays CMYK); this type names the three modes for callers.
class SizeRequest {
public:
    constexpr SizeRequest() = default;  // full size
    static constexpr SizeRequest Full() { return SizeRequest(0); }
    // A thumbnail or preview whose longest side is at most side (1..999).
    static constexpr SizeRequest LongestSide(int side) { return SizeRequest(side < 1 ? 1 : side > 999 ? 999 : side); }
    static constexpr SizeRequest Editor() { return SizeRequest(1000); }
    static constexpr SizeRequest FromPacked(int want) { return SizeRequest(want < 0 ? 0 : want); }

    constexpr int packed() const { return want_; }
    constexpr bool full() const { return want_ == 0; }
    constexpr bool small() const { return want_ >= 1 && want_ <= 999; }
    constexpr bool editor() const { return want_ >= 1000; }
    // The longest side of a small request, else 0.
    constexpr int longest_side() const { return small() ? want_ : 0; }
    friend constexpr bool operator==(SizeRequest, SizeRequest) = default;

private:
    explicit constexpr SizeRequest(int want) : want_(want) {}
    int want_ = 0;
};
// The packed test the decoders use.
inline bool IsSmallRequest(int want) { return want >= 1 && want <= 999; }

// Rows start this far into every decoded block so the bitmap header (and gray
// palette) can be written in front of them without moving pixels.
constexpr std::size_t kHeadRoom = 4096;
constexpr std::size_t kBitmapHeaderSize = 40;
constexpr std::size_t kPaletteSize = 1024;

// Row progress of a long decode (rows done, rows in all); returning false
// cancels the decode, which then fails.
using ProgressFn = std::function<bool(int32_t done, int32_t total)>;

// Geometry record filled by every reader.
struct ImageInfo {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;      // 1 gray, 3 RGB, 4 CMYK
    double resolution = 72.0;  // dots per inch
    double rotation = 0.0;     // counter-clockwise degrees; -180 = mirrored left-right
    double crop_left = 0.0;    // percent of width / height
    double crop_top = 0.0;
    double crop_right = 100.0;
    double crop_bottom = 100.0;
};

enum class PixelMode { Gray = 0, Rgb = 1, CmykToRgb = 2, Cmyk = 3 };

// Padded row length of a bottom-up bitmap.
inline std::size_t RowStride(int32_t width, int bytes_per_pixel) {
    return (static_cast<std::size_t>(width) * static_cast<std::size_t>(bytes_per_pixel) + 3) & ~std::size_t(3);
}

// Counts live blocks and bytes. When an allocation fails the low-memory
// handler (provided by the shell) is asked whether to retry; without a handler,
// or when it declines, the allocation fails and the caller reports failure.
class MemoryAccount {
public:
    using LowMemoryHandler = std::function<bool(std::size_t bytes)>;
    // Blocks above this are refused without asking: no real picture needs them.
    static constexpr std::size_t kMaxBlock = std::size_t(3) << 30;
    // The largest freed block kept for the next large request.
    static constexpr std::size_t kMaxSpare = std::size_t(256) << 20;

    MemoryAccount() = default;
    MemoryAccount(const MemoryAccount&) = delete;
    MemoryAccount& operator=(const MemoryAccount&) = delete;
    ~MemoryAccount() { DropSpare(); }

    void* Allocate(std::size_t bytes);
    void Release(void* block, std::size_t bytes);
    void SetLowMemoryHandler(LowMemoryHandler handler) { handler_ = std::move(handler); }
    std::size_t live_blocks() const { return blocks_; }
    std::size_t live_bytes() const { return bytes_; }
    // 15000 while memory is plentiful, else 0 (preview windows trim their caches).
    int MemoryHeadroom() const;
    // Gives the kept block back to the system.
    void DropSpare();
    std::size_t spare_bytes() const { return spare_bytes_; }

private:
    std::size_t blocks_ = 0;
    std::size_t bytes_ = 0;
    // One large freed block, its pages still in place: opening picture after
    // picture at full size then skips the kernel's faulting and zeroing.
    void* spare_ = nullptr;
    std::size_t spare_bytes_ = 0;
    LowMemoryHandler handler_;
};

// The text of the question the shell's low-memory handler asks.
extern const char* const kLowMemoryQuestion;
extern const char* const kLowMemoryTitle;

// An owned block from a MemoryAccount; move-only, released on destruction.
class PixelBlock {
public:
    PixelBlock() = default;
    PixelBlock(const PixelBlock&) = delete;
    PixelBlock& operator=(const PixelBlock&) = delete;
    PixelBlock(PixelBlock&& o) noexcept { *this = std::move(o); }
    PixelBlock& operator=(PixelBlock&& o) noexcept;
    ~PixelBlock() { Reset(); }

    uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    explicit operator bool() const { return data_ != nullptr; }
    void Reset();

private:
    friend PixelBlock AllocBlock(MemoryAccount&, std::size_t);
    uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    MemoryAccount* account_ = nullptr;
};

// Zero bytes, or a refused allocation, gives an empty block.
PixelBlock AllocBlock(MemoryAccount& account, std::size_t bytes);

// A block sized for width x height rows of bytes_per_pixel plus the head room
// (and 4096 bytes of tail slack for decoders); empty when the size overflows.
PixelBlock AllocPixelBlock(MemoryAccount& account, int32_t width, int32_t height, int bytes_per_pixel);

// A decoded picture as readers hand it over: rows at kHeadRoom, bottom-up, padded.
struct DecodedImage {
    PixelBlock block;
    int32_t width = 0;
    int32_t height = 0;
    int channels = 0;  // bytes per pixel of the rows: 1, 3 or 4
    uint8_t* rows() const { return block.data() + kHeadRoom; }
    std::size_t stride() const { return RowStride(width, channels); }
    // Row y counted from the top of the picture.
    uint8_t* top_row(int32_t y) const { return rows() + stride() * static_cast<std::size_t>(height - 1 - y); }
};

// An optional screen-ready copy of a slot's pixels, made by the shell.
class DisplayBitmap {
public:
    virtual ~DisplayBitmap() = default;
};

class ImageTable {
public:
    static constexpr int kSlots = 1000;

    explicit ImageTable(MemoryAccount& account) : account_(account) {}
    ImageTable(const ImageTable&) = delete;
    ImageTable& operator=(const ImageTable&) = delete;

    MemoryAccount& memory() const { return account_; }
    // Changes whenever a slot is freed, so an owner can tell its slot from a
    // later picture stored in the same place.
    uint32_t generation(ImageHandle h) const { return h >= 0 && h < kSlots ? generations_[h] : 0; }
    // Lets counted handles see whether the table still exists.
    std::weak_ptr<ImageTable*> lifetime() const { return lifetime_; }

    // Writes the header (and gray palette) in front of the rows and takes the
    // first free slot. CMYK in mode CmykToRgb is converted in place first. On
    // failure (-1) the block stays with the caller.
    ImageHandle StoreImage(PixelBlock&& block, std::size_t header_offset, int32_t width, int32_t height, PixelMode mode,
                           int32_t pixels_per_metre = 200);
    ImageHandle StoreImage(DecodedImage&& image, PixelMode mode);

    // Pixel rows (bottom-up) while locked; null for a bad handle.
    uint8_t* GetImageBits(ImageHandle h, int32_t* width = nullptr, int32_t* height = nullptr, int* bits = nullptr);
    void ReleaseImageBits(ImageHandle h);
    bool GetImageSize(ImageHandle h, int32_t* width, int32_t* height, int* bits) const;
    // Start of the 40-byte header (and palette) of a slot; null for a bad handle.
    const uint8_t* GetImageHeader(ImageHandle h) const;
    // -1 for a slot not in use, else 0.
    int FreeImage(ImageHandle h);
    // Swaps the two slots' contents and frees source (now holding target's old pixels).
    bool ReplaceImage(ImageHandle target, ImageHandle source);
    void SetDisplayBitmap(ImageHandle h, std::unique_ptr<DisplayBitmap> bitmap);
    DisplayBitmap* GetDisplayBitmap(ImageHandle h) const;
    void InvalidateDisplayBitmap(ImageHandle h);
    bool InUse(ImageHandle h) const { return Valid(h); }
    int slots_in_use() const;

private:
    struct Slot {
        uint8_t* locked_view = nullptr;
        std::size_t header_offset = 0;
        PixelBlock block;
        uint8_t* pixels = nullptr;
        std::unique_ptr<DisplayBitmap> display;
        int32_t width = 0;
        int32_t height = 0;
        int bits = 0;
        bool in_use = false;
    };
    bool Valid(ImageHandle h) const { return h >= 0 && h < kSlots && slots_[h].in_use; }

    MemoryAccount& account_;
    Slot slots_[kSlots];
    uint32_t generations_[kSlots] = {};
    std::shared_ptr<ImageTable*> lifetime_ = std::make_shared<ImageTable*>(this);
};

// An owning, counted handle to one slot: copies share it, and the slot is
// freed when the last copy goes. The integer handle stays what the table and
// its operations take (handle()); operations that replace a slot's block keep
// it valid. A slot freed by hand meanwhile, or a table already gone, is left alone.
class ImageRef {
public:
    ImageRef() = default;
    // Takes ownership of a handle the table gave out; kNoImage gives an empty ref.
    static ImageRef Adopt(ImageTable& table, ImageHandle h);

    ImageHandle handle() const { return owner_ ? owner_->handle : kNoImage; }
    ImageTable* table() const { return owner_ ? owner_->table : nullptr; }
    explicit operator bool() const { return owner_ != nullptr; }
    long use_count() const { return owner_.use_count(); }
    // Hands the slot to a record that frees it itself; only the sole owner
    // can do that (else kNoImage, and nothing changes).
    ImageHandle Release();
    void Reset() { owner_.reset(); }

private:
    struct Owner {
        ImageTable* table = nullptr;
        std::weak_ptr<ImageTable*> alive;
        ImageHandle handle = kNoImage;
        uint32_t generation = 0;
        bool released = false;
        ~Owner();
    };
    std::shared_ptr<Owner> owner_;
};

// Stores a new block with the same pixel kind as bytes_per_pixel and replaces h.
bool ReplaceWithBlock(ImageTable& table, ImageHandle h, DecodedImage&& image);

// Converts inverted CMYK (0 = full ink) rows to B,G,R in place.
void CmykRowsToBgr(uint8_t* rows, int32_t width, int32_t height);

}  // namespace kavio::imaging
