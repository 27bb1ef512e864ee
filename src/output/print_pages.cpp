/*
 * Turns a loaded template and a list of picture paths into page plans and hands them to a sink,
 * one job per page. Each page gets its page rectangles, page pictures and page texts first, then
 * its cells row by row. For every cell the picture is opened once, at the largest size any label
 * field wants, and each image field is cropped, turned, scaled and converted into drawable rows.
 * PrepareField shares a small cache (last picture, size and kind) across the fields of one cell,
 * so equal fields reuse one picture. PrintTemplatePages tallies printed and lost pages and lists
 * the printed pictures, which AppendPrintHistory can then log.
 */
#include "output/print_pages.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

#include "core/file_names.h"
#include "fileops/history.h"
#include "imaging/resample.h"
#include "metadata/iptc_record.h"
#include "metadata/text_exchange.h"

namespace kavio::output {

namespace {

using imaging::DecodedImage;
using imaging::ImagingEngine;

// No field is prepared larger than this on either side (a 1.7 m print at 300 dpi).
constexpr int kMaxPictureSide = 20000;
// A cap on the pixel count of one prepared field; PrepareField scales both sides by its square
// root so the aspect ratio is kept.
constexpr double kMaxPicturePixels = 64.0 * 1024 * 1024;
// Used when a text field gives no positive point size.
constexpr double kDefaultFontPoints = 10;
// Pictures that claim no resolution are taken at the usual screen one.
constexpr double kFallbackDpi = 72;

// Negative components (the -1 marker of a transparent background) become 0, so a plan colour is
// never negative.
PlanColour Colour(const Rgb& c) { return {std::max(0, c.red), std::max(0, c.green), std::max(0, c.blue)}; }

// NaN, either infinity and values below 1 all give 1; other values are truncated and capped, e.g.
// 2450.7 gives 2450 and 35000 gives 20000.
int ClampSide(double v) {
    if (!std::isfinite(v) || v < 1) return 1;
    return static_cast<int>(std::min<double>(v, kMaxPictureSide));
}

// Moves a rectangle given relative to a cell onto the page, at that cell's origin.
DeviceRect Offset(const DeviceRect& r, int dx, int dy) {
    return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

void AddFrame(PagePlan& page, const DeviceRect& rect, int thickness, bool dotted, const Rgb& colour) {
    PageItem item;
    item.kind = PageItem::Kind::kFrame;
    item.rect = rect;
    item.thickness = thickness;
    item.dotted = dotted;
    item.colour = Colour(colour);
    page.items.push_back(std::move(item));
}

// A non-transparent background becomes a fill item pushed before the text, so the text is drawn
// over it.
void AddText(PagePlan& page, const LoadedTextField& field, const DeviceRect& rect, std::string text,
             double device_ppi_y) {
    if (!field.background.transparent()) {
        PageItem fill;
        fill.kind = PageItem::Kind::kFill;
        fill.rect = rect;
        fill.colour = Colour(field.background);
        page.items.push_back(std::move(fill));
    }
    PageItem item;
    item.kind = PageItem::Kind::kText;
    item.rect = rect;
    item.text = std::move(text);
    item.font_name = TemplateTextToUtf8(field.font_name);
    const double points = field.font_points > 0 ? field.font_points : kDefaultFontPoints;
    // points × ppi / 72 in device pixels, truncated and at least 1; for example 10 pt at 300 ppi
    // gives 300000 / 7200 = 41.67, so 41.
    item.font_pixels = std::max(1, static_cast<int>(points * 100 * device_ppi_y / 7200));
    item.italic = field.italic;
    item.bold = field.bold;
    item.align = field.align;
    item.multiline = field.multiline;
    item.colour = Colour(field.colour);
    page.items.push_back(std::move(item));
}

// The picture of a table slot as a block of its own (bottom-up rows).
DecodedImage CopySlot(ImagingEngine& engine, imaging::ImageHandle h) {
    // Only 8-, 24- and 32-bit slots are copied; any other depth or a failed allocation yields an
    // empty image. Bits that were obtained are released in every case.
    int32_t w = 0, ht = 0;
    int bits = 0;
    const uint8_t* rows = engine.table.GetImageBits(h, &w, &ht, &bits);
    DecodedImage out;
    if (rows && w > 0 && ht > 0 && (bits == 8 || bits == 24 || bits == 32)) {
        const int bpp = bits / 8;
        out.block = imaging::AllocPixelBlock(engine.memory, w, ht, bpp);
        if (out.block) {
            out.width = w;
            out.height = ht;
            out.channels = bpp;
            std::memcpy(out.rows(), rows, out.stride() * static_cast<std::size_t>(ht));
        }
    }
    if (rows) engine.table.ReleaseImageBits(h);
    return out;
}

// The crop rectangle (percent) cut out of a block; the block itself when the
// crop is the whole picture or makes no sense.
DecodedImage CropBlock(imaging::MemoryAccount& account, const DecodedImage& src, const imaging::ImageInfo& info) {
    // Crop edges are percentages, clamped to 0–100. An inverted crop or the full 0/0/100/100
    // returns an empty image, and the caller then keeps the uncropped block.
    const double l = std::clamp(info.crop_left, 0.0, 100.0), t = std::clamp(info.crop_top, 0.0, 100.0);
    const double r = std::clamp(info.crop_right, 0.0, 100.0), b = std::clamp(info.crop_bottom, 0.0, 100.0);
    if (!(r > l && b > t) || (l == 0 && t == 0 && r == 100 && b == 100)) return {};
    // Example: a 1000×800 picture cropped 10/20/60/70 gives x0=100, y0=160, x1=600, y1=560, so a
    // 500×400 block.
    const int x0 = static_cast<int>(src.width * l / 100), y0 = static_cast<int>(src.height * t / 100);
    // The max keeps at least one pixel when a narrow crop truncates to the same column or row.
    const int x1 = std::max(x0 + 1, static_cast<int>(src.width * r / 100));
    const int y1 = std::max(y0 + 1, static_cast<int>(src.height * b / 100));
    const int w = std::min(x1, src.width) - x0, h = std::min(y1, src.height) - y0;
    if (w <= 0 || h <= 0) return {};
    DecodedImage out;
    out.block = imaging::AllocPixelBlock(account, w, h, src.channels);
    if (!out.block) return {};
    out.width = w;
    out.height = h;
    out.channels = src.channels;
    for (int y = 0; y < h; ++y)
        std::memcpy(out.top_row(y), src.top_row(y0 + y) + static_cast<std::size_t>(x0) * src.channels,
                    static_cast<std::size_t>(w) * src.channels);
    return out;
}

// Top-down R,G,B (or gray) rows for drawing. CMYK rows hold inverted ink (0 = full).
std::shared_ptr<PlanPicture> ToPlanPicture(const DecodedImage& src, bool gray) {
    // The output is always one byte (gray) or three bytes (R,G,B) per pixel with no row padding. A
    // one-channel source is always gray, whatever the gray flag says.
    auto pic = std::make_shared<PlanPicture>();
    pic->width = src.width;
    pic->height = src.height;
    pic->gray = gray || src.channels == 1;
    const std::size_t out_bpp = pic->gray ? 1 : 3;
    pic->pixels.resize(static_cast<std::size_t>(src.width) * src.height * out_bpp);
    for (int y = 0; y < src.height; ++y) {
        const uint8_t* in = src.top_row(y);
        uint8_t* out = pic->pixels.data() + static_cast<std::size_t>(y) * src.width * out_bpp;
        for (int x = 0; x < src.width; ++x) {
            int r, g, b;
            if (src.channels == 1) {
                r = g = b = in[x];
            } else if (src.channels == 3) {
                // Three-channel rows are stored B,G,R and are reordered here.
                b = in[x * 3];
                g = in[x * 3 + 1];
                r = in[x * 3 + 2];
            } else {
                const uint8_t* p = in + x * 4;
                // Four-channel pixels take their first three bytes, each scaled by the fourth byte
                // / 255.
                r = p[0] * p[3] / 255;
                g = p[1] * p[3] / 255;
                b = p[2] * p[3] / 255;
            }
            if (pic->gray) {
                // Weights 0.299/0.587/0.114 with rounding: r=200, g=100, b=50 gives
                // (59800+58700+5700+500)/1000 = 124.
                out[x] = static_cast<uint8_t>((r * 299 + g * 587 + b * 114 + 500) / 1000);
            } else {
                out[x * 3] = static_cast<uint8_t>(r);
                out[x * 3 + 1] = static_cast<uint8_t>(g);
                out[x * 3 + 2] = static_cast<uint8_t>(b);
            }
        }
    }
    return pic;
}

// One picture opened for a cell or a page field: the pixels at the largest
// size any field asks for, its geometry and caption.
struct OpenedPicture {
    bool ok = false;
    DecodedImage pixels;
    imaging::ImageInfo info;
    metadata::IptcRecord caption;
};

OpenedPicture OpenPicture(ImagingEngine& engine, const std::string& path, int longest) {
    OpenedPicture p;
    // Sizes up to 999 ask the open for that longest side; larger ones ask for the full picture.
    const imaging::SizeRequest size =
        longest <= 999 ? imaging::SizeRequest::LongestSide(longest) : imaging::SizeRequest::Full();
    imaging::OpenResult r = imaging::OpenImage(engine, path, size);
    if (!r.image) return p;
    p.info = r.info;
    p.caption = std::move(r.caption);
    p.pixels = CopySlot(engine, r.handle);
    // The slot's pixels have already been copied, so the opened image is released before any
    // second decode.
    r.image.Reset();
    // A stored thumbnail smaller than asked for: decode the file itself.
    const int have = std::max(p.pixels.width, p.pixels.height);
    // Decodes the file again only when the first result is below both the wanted size and the
    // picture's own size. The new decode replaces it only if it is larger.
    if (have < longest && have < std::max(p.info.width, p.info.height)) {
        DecodedImage full = imaging::DecodeFile(engine, path, size.packed(), nullptr, nullptr);
        if (full.block && std::max(full.width, full.height) > have) p.pixels = std::move(full);
    }
    // When the open reported no size, the decoded pixels' size stands in, so PrepareField has a
    // positive full size.
    if (p.pixels.block && p.info.width <= 0) {
        p.info.width = p.pixels.width;
        p.info.height = p.pixels.height;
    }
    p.ok = static_cast<bool>(p.pixels.block);
    return p;
}

struct FieldPicture {
    std::shared_ptr<const PlanPicture> picture;
    DeviceRect rect;  // where it is drawn, absolute
};

// Prepares one field: crop, turn, scale to the wanted size; placed centred at
// real size or fitted into the field.
FieldPicture PrepareField(imaging::MemoryAccount& account, const OpenedPicture& opened, const LoadedImageField& field,
                          const DeviceRect& rect, double ppi_x, double ppi_y, bool gray,
                          std::shared_ptr<const PlanPicture>* last, int* last_w, int* last_h, int* last_kind) {
    FieldPicture out;
    // An empty FieldPicture (no picture) makes AddPicture add nothing, which leaves the field
    // blank.
    if (!opened.ok || rect.empty() || ppi_x <= 0 || ppi_y <= 0 || field.resolution <= 0) return out;
    const imaging::ImageInfo& info = opened.info;
    DecodedImage cropped;
    if (field.use_crop) cropped = CropBlock(account, opened.pixels, info);
    const DecodedImage& src = cropped.block ? cropped : opened.pixels;
    // The picture's own size in pixels (the open may have been reduced).
    double full_w = info.width, full_h = info.height;
    // Full size is the picture's own pixels times the crop fraction; for example 4000 wide with
    // crop 10–60 gives 2000.
    if (field.use_crop && cropped.block) {
        full_w *= std::clamp(info.crop_right - info.crop_left, 0.0, 100.0) / 100;
        full_h *= std::clamp(info.crop_bottom - info.crop_top, 0.0, 100.0) / 100;
    }
    if (full_w < 1 || full_h < 1) {
        full_w = src.width;
        full_h = src.height;
    }
    bool turn = false;
    // Turns only when FitSize gives a strictly larger area for the swapped sides; on a tie the
    // picture is not turned.
    if (field.auto_rotate) {
        int32_t w1 = 0, h1 = 0, w2 = 0, h2 = 0;
        imaging::FitSize(rect.width(), rect.height(), ClampSide(full_w), ClampSide(full_h), &w1, &h1);
        imaging::FitSize(rect.width(), rect.height(), ClampSide(full_h), ClampSide(full_w), &w2, &h2);
        turn = static_cast<long long>(w2) * h2 > static_cast<long long>(w1) * h1;
        if (turn) std::swap(full_w, full_h);
    }
    const double res = field.resolution;
    const double field_w_in = rect.width() / ppi_x, field_h_in = rect.height() / ppi_y;
    double want_w, want_h, draw_w, draw_h;
    // Real size: inches come from the picture's dpi (72 when it has none) and shrink only to fit
    // the field. Example: 1200×900 at 300 dpi is 4×3 in; in a 2×2 in field k = 0.5, so 2×1.5 in,
    // which is 600×450 wanted pixels at 300 dpi.
    if (field.real_size) {
        const double dpi = info.resolution > 0 && std::isfinite(info.resolution) ? info.resolution : kFallbackDpi;
        const double phys_w = full_w / dpi, phys_h = full_h / dpi;
        const double k = std::min({1.0, field_w_in / phys_w, field_h_in / phys_h});
        want_w = phys_w * k * res;
        want_h = phys_h * k * res;
        draw_w = phys_w * k * ppi_x;
        draw_h = phys_h * k * ppi_y;
    } else {
        // Fit: k maps picture pixels to field pixels at the field's resolution. Example: a 4×3 in
        // field at 300 dpi and a 2000×1000 picture give k = min(0.6, 0.9) = 0.6, so 1200×600
        // wanted. At 600 ppi it is drawn 2400 pixels wide, the field's full 4 in.
        const double k = std::min(field_w_in * res / full_w, field_h_in * res / full_h);
        const double limited = std::min(k, 2.0);  // never more than twice the picture's own pixels
        want_w = full_w * limited;
        want_h = full_h * limited;
        draw_w = full_w * k / res * ppi_x;
        draw_h = full_h * k / res * ppi_y;
    }
    // Pixels beyond twice the picture's own add nothing but memory, whatever
    // the field asks for; and no field takes more than kMaxPicturePixels.
    double cap = std::min(1.0, std::min(2 * full_w / want_w, 2 * full_h / want_h));
    // Example: a wanted 10000×8000 (80M pixels) is scaled by sqrt(67108864 / 80000000) ≈ 0.916, to
    // about 9159×7327.
    cap = std::min(cap, std::sqrt(kMaxPicturePixels / (want_w * want_h)));
    // A zero wanted size makes cap infinite or NaN; the wanted size is then left as it is and
    // ClampSide raises it to 1.
    if (std::isfinite(cap) && cap > 0) {
        want_w *= cap;
        want_h *= cap;
    }
    const int ww = ClampSide(want_w), wh = ClampSide(want_h);
    // A field of the same size, turn and crop as the one before reuses its pixels.
    const int kind = (turn ? 1 : 0) | (cropped.block ? 2 : 0);
    // The cache lives in the caller: one cell's label fields share it, and each page image field
    // gets a fresh one.
    if (*last && *last_w == ww && *last_h == wh && *last_kind == kind) {
        out.picture = *last;
    } else {
        DecodedImage turned;
        if (turn) turned = imaging::RotateBlock(account, src, 90);
        const DecodedImage& oriented = turned.block ? turned : src;
        DecodedImage scaled;
        // Resampling happens only when the size differs; four-channel blocks are always scaled
        // bilinearly.
        if (oriented.width != ww || oriented.height != wh)
            scaled = imaging::ResampleBlock(account, oriented, ww, wh,
                                            oriented.channels == 4 ? imaging::kBilinear : imaging::kAutomatic);
        const DecodedImage& final_image = scaled.block ? scaled : oriented;
        // When no block is left, nothing is drawn and the cache is not updated.
        if (!final_image.block) return out;
        out.picture = ToPlanPicture(final_image, gray);
        *last = out.picture;
        *last_w = ww;
        *last_h = wh;
        *last_kind = kind;
    }
    // The drawn size is rounded, kept inside the field and at least 1 pixel. It is centred with
    // integer halves: a 1000-wide field and a width of 801 start 99 pixels in.
    const int dw = std::max(1, static_cast<int>(std::lround(std::clamp(draw_w, 0.0, double(rect.width())))));
    const int dh = std::max(1, static_cast<int>(std::lround(std::clamp(draw_h, 0.0, double(rect.height())))));
    out.rect.left = rect.left + (rect.width() - dw) / 2;
    out.rect.top = rect.top + (rect.height() - dh) / 2;
    out.rect.right = out.rect.left + dw;
    out.rect.bottom = out.rect.top + dh;
    return out;
}

// The longest side any of the fields may want of a picture, for one open.
int LongestWanted(const std::vector<LoadedImageField>& fields, double ppi_x, double ppi_y) {
    // Starts at 1, so fields with no size still ask for a one-pixel open. Example: a field 1200
    // pixels wide at 600 ppi is 2 in, and at 300 dpi that wants 600.
    double longest = 1;
    for (const LoadedImageField& f : fields) {
        if (ppi_x <= 0 || ppi_y <= 0) continue;
        longest = std::max({longest, f.rect.width() / ppi_x * f.resolution, f.rect.height() / ppi_y * f.resolution});
    }
    return ClampSide(longest);
}

// The optional frame is pushed after the picture, so it is drawn over it, 1 pixel wide with a
// default Rgb. It follows the drawn rectangle, not the field.
void AddPicture(PagePlan& page, const FieldPicture& p, bool frame) {
    if (!p.picture) return;
    PageItem item;
    item.kind = PageItem::Kind::kPicture;
    item.rect = p.rect;
    item.picture = p.picture;
    page.items.push_back(std::move(item));
    if (frame) AddFrame(page, p.rect, 1, false, Rgb{});
}

metadata::ImageAttributes Attributes(const OpenedPicture& opened, const std::string& path, int number,
                                     double output_dpi) {
    metadata::ImageAttributes a;
    const imaging::ImageInfo& info = opened.info;
    a.width = info.width;
    a.height = info.height;
    // Cropped sizes use the crop percentages, e.g. 4000 px with crop 25–75 gives 2000.
    a.cropped_width = info.width * std::clamp(info.crop_right - info.crop_left, 0.0, 100.0) / 100;
    a.cropped_height = info.height * std::clamp(info.crop_bottom - info.crop_top, 0.0, 100.0) / 100;
    a.resolution = info.resolution > 0 ? info.resolution : kFallbackDpi;
    a.channels = info.channels;
    a.colour_name = info.channels == 1 ? "Gray" : info.channels == 4 ? "CMYK" : "RGB";
    struct stat st {};
    // When stat fails, file size and date stay at their defaults; the date uses the locale's %x
    // form.
    if (::stat(path.c_str(), &st) == 0) {
        a.file_size = static_cast<std::uint64_t>(st.st_size);
        std::tm tm{};
        char buf[64];
        if (localtime_r(&st.st_mtime, &tm) && std::strftime(buf, sizeof buf, "%x", &tm) > 0) a.file_date = buf;
    }
    a.image_number = number;
    // Quality is picture dpi over output dpi, e.g. 300 / 600 = 0.5; it is 0 when the output dpi is
    // not positive.
    a.quality = output_dpi > 0 ? a.resolution / output_dpi : 0;
    return a;
}

void ComposeCell(ImagingEngine& engine, const LoadedTemplate& tpl, PagePlan& page, const std::string& path, int number,
                 double x, double y, const PrintRun& run) {
    // The cell origin is truncated to whole device pixels. Items are pushed in drawing order:
    // label rectangles, the cell frame, pictures, then texts.
    const int ox = static_cast<int>(x), oy = static_cast<int>(y);
    for (const LoadedDrawRect& r : tpl.label_rects)
        AddFrame(page, Offset(r.rect, ox, oy), r.thickness, r.dotted, r.colour);
    if (tpl.frame_label) AddFrame(page, {ox, oy, ox + tpl.cell_width, oy + tpl.cell_height}, 1, false, Rgb{});
    OpenedPicture opened;
    // Texts alone also open the picture, since captions and attributes come from it; with images
    // hidden, a 64-pixel open is enough.
    const bool needs_picture = (tpl.show_image && !tpl.label_images.empty()) || !tpl.label_texts.empty();
    if (needs_picture) {
        const int longest = tpl.show_image ? LongestWanted(tpl.label_images, tpl.ppi_x, tpl.ppi_y) : 64;
        opened = OpenPicture(engine, path, longest);
    }
    if (tpl.show_image) {
        std::shared_ptr<const PlanPicture> last;
        int last_w = 0, last_h = 0, last_kind = 0;
        for (const LoadedImageField& f : tpl.label_images) {
            const FieldPicture p = PrepareField(engine.memory, opened, f, Offset(f.rect, ox, oy), tpl.ppi_x, tpl.ppi_y,
                                                run.gray, &last, &last_w, &last_h, &last_kind);
            AddPicture(page, p, f.frame);
        }
    }
    if (tpl.label_texts.empty()) return;
    // The quality code is taken against the first label image's resolution (the list is kept
    // widest first), or else against the device's vertical ppi.
    const double output_dpi = tpl.label_images.empty() ? tpl.device_ppi_y : tpl.label_images.front().resolution;
    const metadata::ImageAttributes attributes = Attributes(opened, path, number, output_dpi);
    // A per-cell copy of the run's context carries this picture's file name.
    metadata::TemplateContext context = run.context;
    context.file_name = core::FileNameOf(path);
    for (const LoadedTextField& f : tpl.label_texts) {
        // Image codes are expanded first, then the caption and context template codes, on text
        // already converted to UTF-8.
        const std::string with_codes = metadata::ExpandImageCodes(TemplateTextToUtf8(f.content), attributes);
        AddText(page, f, Offset(f.rect, ox, oy), metadata::ExpandTextTemplateUtf8(opened.caption, with_codes, context),
                tpl.device_ppi_y);
    }
}

}  // namespace

std::string TemplateTextToUtf8(std::string_view text) {
    // Text that is valid UTF-8 is kept as it is; anything else is read as Windows-1252.
    return metadata::IsUtf8Text(text) ? std::string(text) : metadata::Cp1252ToUtf8(text);
}

std::vector<std::string> AppendPrintHistory(const std::vector<std::string>& printed, std::string_view owner,
                                            std::time_t now) {
    std::vector<fileops::HistoryJob> jobs;
    jobs.reserve(printed.size());
    // One job per entry, so a path listed twice gets two history lines.
    for (const std::string& path : printed) {
        fileops::HistoryJob job;
        job.path = path;
        job.event = std::string(kPrintDoneEvent);
        jobs.push_back(std::move(job));
    }
    std::vector<std::string> failures;
    // A zero return from AppendHistoryAll is taken to mean no failures, and the jobs' ok flags are
    // not read then.
    if (fileops::AppendHistoryAll(jobs, owner, now) == 0) return failures;
    for (const fileops::HistoryJob& job : jobs)
        if (!job.ok) failures.push_back(job.path + ": " + job.error);
    return failures;
}

int PageCount(const LoadedTemplate& tpl, std::size_t count) {
    // Ceiling division, e.g. 10 pictures at 4 per page give (10+3)/4 = 3 pages; no cells or no
    // pictures give 0.
    if (tpl.cells_per_page <= 0 || count == 0) return 0;
    const unsigned long long cells = static_cast<unsigned long long>(tpl.cells_per_page);
    return static_cast<int>((count + cells - 1) / cells);
}

std::string JobName(const LoadedTemplate& tpl, const PrintRun& run, const std::string& first_picture) {
    const std::string prefix = run.user_name + " - " + run.folder_name + " ";
    if (tpl.SingleImage()) return prefix + "(" + core::FileNameOf(first_picture) + ")";
    // The prefix already ends in a space, so this form has two spaces before the parenthesis.
    return prefix + " (Multi Image)";
}

bool NeedsTitle(const LoadedTemplate& tpl) {
    // Searches the raw template bytes, before any UTF-8 conversion.
    for (const LoadedTextField& f : tpl.page_texts)
        if (f.content.find("#TIT") != std::string::npos) return true;
    return false;
}

PagePlan ComposePage(ImagingEngine& engine, const LoadedTemplate& tpl, const std::vector<std::string>& images,
                     int page_index, const PrintRun& run, const std::string& title, metadata::PageJob& job,
                     int* cells_done, bool* cancelled) {
    PagePlan page;
    const int total = PageCount(tpl, images.size());
    page.number = page_index + 1;
    page.total = total;
    // Index of this page's first picture in the whole run.
    const std::size_t first = static_cast<std::size_t>(page_index) * static_cast<std::size_t>(tpl.cells_per_page);
    if (cancelled) *cancelled = false;

    for (const LoadedDrawRect& r : tpl.page_rects) AddFrame(page, r.rect, r.thickness, r.dotted, r.colour);
    // Page image fields without a path are skipped. The others are always fitted (real size is
    // turned off), and each gets its own open and its own cache.
    for (const LoadedImageField& f : tpl.page_images) {
        if (f.path.empty()) continue;
        const int longest = LongestWanted({f}, tpl.ppi_x, tpl.ppi_y);
        const OpenedPicture logo = OpenPicture(engine, f.path, longest);
        LoadedImageField fitted = f;
        fitted.real_size = false;
        std::shared_ptr<const PlanPicture> last;
        int lw = 0, lh = 0, lk = 0;
        AddPicture(
            page,
            PrepareField(engine.memory, logo, fitted, f.rect, tpl.ppi_x, tpl.ppi_y, run.gray, &last, &lw, &lh, &lk),
            f.frame);
    }
    metadata::PageValues values;
    values.total_pages = total;
    values.current_page = page.number;
    // Page codes name the page's first picture, or nothing when the page lies beyond the list.
    values.file_name = first < images.size() ? core::FileNameOf(images[first]) : std::string();
    values.user_name = run.user_name;
    values.title = title;
    for (const LoadedTextField& f : tpl.page_texts)
        AddText(page, f, f.rect, metadata::ExpandPageCodes(TemplateTextToUtf8(f.content), values, job, run.context),
                tpl.device_ppi_y);

    const std::size_t cells = static_cast<std::size_t>(tpl.cells_per_page);
    // The last page may be partly filled. Cell numbers passed on are 1-based across the whole run.
    for (std::size_t n = 0; n < cells && first + n < images.size(); ++n) {
        double x = 0, y = 0;
        tpl.CellOrigin(static_cast<long long>(n), &x, &y);
        ComposeCell(engine, tpl, page, images[first + n], static_cast<int>(first + n + 1), x, y, run);
        if (cells_done) ++*cells_done;
        // Progress reports the running cell count when one is kept, else this cell's 1-based
        // number. A false return marks the page cancelled and leaves the rest of it out.
        if (run.progress && !run.progress(cells_done ? *cells_done : static_cast<int>(first + n + 1),
                                          static_cast<int>(images.size()))) {
            if (cancelled) *cancelled = true;
            break;
        }
    }
    return page;
}

PrintReport PrintTemplatePages(ImagingEngine& engine, const LoadedTemplate& tpl, const std::vector<std::string>& images,
                               PrintRun& run, PageSink& sink) {
    PrintReport report;
    report.pages = PageCount(tpl, images.size());
    std::string title;
    // The title is asked only when some page text needs it and a callback exists; no answer ends
    // the run before any job starts.
    if (NeedsTitle(tpl) && run.ask_title) {
        std::optional<std::string> answer = run.ask_title();
        if (!answer) {
            report.cancelled = true;
            report.message = "Printing was cancelled";
            return report;
        }
        title = std::move(*answer);
    }
    // One PageJob spans all pages, so page codes can keep state from page to page.
    metadata::PageJob job;
    int cells_done = 0;
    bool stopped = false;
    for (int page_index = 0; page_index < report.pages && !stopped; ++page_index) {
        const std::size_t first = static_cast<std::size_t>(page_index) * static_cast<std::size_t>(tpl.cells_per_page);
        // page_index < pages guarantees that first is a valid index.
        if (!sink.StartJob(JobName(tpl, run, images[first]))) {
            // The page is skipped, but the user learns about it below.
            ++report.pages_lost;
            // The lost page's cells still count, so later progress totals stay aligned. With 10
            // pictures at 4 per page, a lost third page adds min(4, 2) = 2.
            cells_done += static_cast<int>(std::min<std::size_t>(tpl.cells_per_page, images.size() - first));
            continue;
        }
        bool cancelled = false;
        const PagePlan page = ComposePage(engine, tpl, images, page_index, run, title, job, &cells_done, &cancelled);
        // A cancelled page's job is abandoned without FinishPage, and no later page is started.
        if (cancelled) {
            sink.AbortJob();
            report.cancelled = true;
            break;
        }
        if (!sink.FinishPage(page)) {
            // This page and every later one count as lost, added to any lost earlier; with 5
            // pages, a failure at index 2 adds 3.
            report.pages_lost += report.pages - page_index;
            stopped = true;
            break;
        }
        ++report.pages_printed;
        const std::size_t end = std::min(images.size(), first + static_cast<std::size_t>(tpl.cells_per_page));
        // Only pictures of finished pages are listed as printed.
        report.printed.insert(report.printed.end(), images.begin() + static_cast<std::ptrdiff_t>(first),
                              images.begin() + static_cast<std::ptrdiff_t>(end));
    }
    // Close is called on every path, including after a cancel or a failure.
    const bool closed = sink.Close();
    if (report.cancelled) {
        report.message = "Printing was cancelled";
    } else if (report.pages_lost > 0) {
        std::string reason = sink.LastError();
        report.message = std::to_string(report.pages_lost) + " of " + std::to_string(report.pages) +
                         (report.pages == 1 ? " page was" : " pages were") + " not printed" +
                         (reason.empty() ? std::string() : ": " + reason);
    } else if (!closed) {
        const std::string reason = sink.LastError();
        report.message = "The output could not be completed" + (reason.empty() ? std::string() : ": " + reason);
        // A failed close counts every printed page as lost and empties printed, so no picture is
        // reported as printed.
        report.pages_lost = report.pages_printed;
        report.pages_printed = 0;
        report.printed.clear();
    } else {
        report.ok = true;
    }
    return report;
}

}  // namespace kavio::output
