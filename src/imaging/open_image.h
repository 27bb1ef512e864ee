// The open pipeline: turns any supported file into an image-table slot at the
// size asked for, taking the cheapest source that is large enough (stored
// previews first) and filling the geometry record and caption on the way.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "imaging/image_table.h"
#include "imaging/media_import.h"
#include "imaging/raw_decoder.h"
#include "metadata/appended_blocks.h"
#include "metadata/iptc_record.h"

namespace kavio::imaging {

// Which route delivered the pixels.
enum OpenSource {
    kSourceNone = -1,
    kSourceAppendedBlock = 0,
    kSourceForkThumbnail = 1,
    kSourceForkPict = 2,
    kSourceDecoder = 3,
    kSourceEpsPreview = 4,
};

// Draws a plain-text page (600 x 800, white, 20-pixel margins, word wrap).
// The shell provides it; without one, text files do not open.
using TextPageRenderer = std::function<DecodedImage(MemoryAccount& account, std::string_view text)>;

// Adapts a drawing service that fills top-down B,G,R rows (the platform's
// text page) to the renderer the engine calls.
using TextPageDrawer = bool (*)(std::string_view text, int width, int height, int margin, uint8_t* bgr_rows,
                                std::size_t stride);
TextPageRenderer MakeTextPageRenderer(TextPageDrawer draw);

// Services the decoders call on. They travel with a request, so an engine
// made for one decode (on a worker thread) uses the same ones as the shell's.
struct DecodeServices {
    TextPageRenderer text_page;
    // Where the last player window left each movie (path to seconds): its
    // poster frame is taken there instead of at a tenth of the duration.
    std::map<std::string, double> movie_times;
};

class PictureSource;

// The process-wide record of the image engine: memory account, image table and
// the services the pipeline uses. Tests create their own.
class ImagingEngine {
public:
    ImagingEngine() = default;
    ImagingEngine(const ImagingEngine&) = delete;
    ImagingEngine& operator=(const ImagingEngine&) = delete;

    MemoryAccount memory;
    ImageTable table{memory};
    int thumbnail_size = 200;
    int preview_size = 800;
    // A preview request may fall back to a stored thumbnail block.
    bool thumbnail_fallback = true;
    TextPageRenderer text_page;
    // Told of the rows of editor-size decodes (want 1000 and above); may cancel.
    ProgressFn progress;
    // An editor-size open of a DCS file whose plate files are not all there
    // yet (a scanner may still be writing them) tries again up to 60 times.
    // Before each further try this waits about a second, told the tries made
    // so far; false gives up. Unset: the wait sleeps one second. Smaller
    // requests (thumbnails, previews) never wait.
    std::function<bool(int tried, int tries)> plate_wait;
    // Where the last player window left each movie (path to seconds): its
    // poster frame is taken there instead of at a tenth of the duration.
    std::map<std::string, double> movie_times;

    // Services handed in with a request; the engine's own fields above win
    // where they are set.
    std::shared_ptr<const DecodeServices> services;
    // A copy of this engine's services, to hand to the engines of worker decodes.
    std::shared_ptr<const DecodeServices> ShareServices() const;
    // The text page drawer and a remembered movie time, from either place.
    const TextPageRenderer* TextPage() const;
    std::optional<double> MovieTime(const std::string& path) const;

    // Created on first use, so the media libraries load only when needed.
    MediaImporter& importer();
    void set_importer(std::unique_ptr<MediaImporter> importer) { importer_ = std::move(importer); }
    // The raw library binding, made at the first NEF file.
    NefLibrary& nef_library();
    void set_nef_library(std::unique_ptr<NefLibrary> library) { nef_library_ = std::move(library); }

private:
    std::unique_ptr<MediaImporter> importer_;
    std::unique_ptr<NefLibrary> nef_library_;
};

struct OpenResult {
    // Owns the slot: it is freed with the last copy of the result. Keep a
    // copy (or Release() it into a record that frees it) to hold the picture longer.
    ImageRef image;
    // The same slot as a bare handle, for the table's operations; valid while image lives.
    ImageHandle handle = kNoImage;
    ImageInfo info;
    metadata::IptcRecord caption;
    int source = kSourceNone;
    // The file's data stopped early: what arrived is shown, the rest gray.
    // Such a picture is never the source of a write (cache entry, stored
    // thumbnail, save).
    bool damaged = false;
    // Why there is no handle: the file cannot be read, is of no kind we open,
    // or its decoder refused it.
    Error error;
};

// When cache_path is given the result is also written there as JPEG (quality 90).
OpenResult OpenImage(ImagingEngine& engine, const std::string& path, SizeRequest size,
                     const std::string& cache_path = {});
// The same on a picture already opened, whose reads the caller shares.
OpenResult OpenImage(ImagingEngine& engine, PictureSource& source, SizeRequest size,
                     const std::string& cache_path = {});
// The same with the size in its packed form, as settings and cache code hold it.
inline OpenResult OpenImage(ImagingEngine& engine, const std::string& path, int want,
                            const std::string& cache_path = {}) {
    return OpenImage(engine, path, SizeRequest::FromPacked(want), cache_path);
}

// The picture's saved edit settings (appended block type 2, fork "kvT2") and the
// geometry record they describe, in both directions.
ImageInfo InfoFromSettings(const metadata::EditSettings& settings);
// The rotation and crop saved with the picture: its settings block, else the
// fork's stored description.
class PictureSource;
std::optional<metadata::EditSettings> SavedSettings(PictureSource& src);
metadata::EditSettings SettingsFromInfo(const ImageInfo& info);

// The picture as decoded by the full decoder route only (no stored previews),
// before it is stored; used by the pipeline and by tools that need raw pixels.
// damaged, when given, lets a JPEG whose data stops early through (and is set then).
DecodedImage DecodeFile(ImagingEngine& engine, const std::string& path, int want, ImageInfo* info,
                        metadata::IptcRecord* caption, bool* damaged = nullptr);

}  // namespace kavio::imaging
