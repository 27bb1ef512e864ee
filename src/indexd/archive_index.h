// The full-text index of an archive: one document per picture, with every
// caption dataset as positional terms under its own prefix, the caption text
// once more without prefix, file-name and folder pieces, attribute words and
// the numeric attributes as numbers. Compiles a parsed query into a plan of
// terms and has the engine (Xapian, or PostgreSQL) run it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/file_types.h"
#include "indexd/index_backend.h"
#include "indexd/query_parser.h"
#include "indexd/word_forms.h"
#include "metadata/iptc_record.h"
#include "platform/file_times.h"

namespace kavio::indexd {

// The words of a text as the index keeps them: runs of Unicode word
// characters, lower-cased. Both documents and queries go through this. File
// and folder names also split at "_", which joins words there ("red_car.jpg").
std::vector<std::string> IndexWords(std::string_view utf8, bool name = false);

// What the index knows about one picture.
struct PictureDocument {
    std::string list_path;  // the list record's data: two-digit volume + path below the volume root
    FileStamp stamp = 0;
    core::FileType type = 0;
    std::string change_key;  // inode, size, mtime and ctime: a change here means re-read
    std::int64_t file_size = 0;
    std::int64_t file_date = 0;  // YYYYMMDD of the modification time, local time
    metadata::IptcRecord caption;
    bool has_caption = false;
    // From the header probe; 0 when unknown.
    int pixel_width = 0, pixel_height = 0, components = 0;
    bool portrait = false;  // taller than wide as shown, after the stored and Exif turns
    double resolution_per_cm = 0;
};

// Terms a query word may expand to through wildcards or fuzziness: more
// would only come from a pattern that matches nearly everything.
inline constexpr std::size_t kMaxExpansion = 1000;

// The date "%%INSDATE" or "%%INSDATE-N" (N days earlier, "+N" later) stands
// for, as YYYYMMDD, or none when the text is not such a code.
std::optional<std::int64_t> InsertDate(std::string_view text, std::int64_t today);

// Captions shorter than this many characters carry the "xsmallcap" word.
inline constexpr std::size_t kSmallCaption = 30;

class ArchiveIndex {
public:
    ArchiveIndex();
    ~ArchiveIndex();
    ArchiveIndex(const ArchiveIndex&) = delete;
    ArchiveIndex& operator=(const ArchiveIndex&) = delete;

    // Opens (or creates) the database folder, stemming in this Snowball
    // language ("english", "german", ...). A database stemmed in another
    // language reports every change key as unknown, so the next walk re-reads
    // every picture. False with error set on failure.
    bool Open(const std::string& folder, std::string* error, const std::string& language = "english");
    // The same over another engine (PostgreSQL).
    bool Open(std::unique_ptr<IndexBackend> engine, std::string* error, const std::string& language = "english");
    // The change key stored for a list path, none when not indexed.
    std::optional<std::string> ChangeKey(const std::string& list_path) const;
    // Every stored document as hashes of its list path and change key, sorted
    // by path hash, read in one pass: a walk of an unchanged archive looks up
    // every file, and hashes keep that free of a string per file.
    struct KnownFile {
        std::uint64_t path_hash = 0;
        std::uint64_t key_hash = 0;
        std::uint32_t id = 0;
        bool stale = false;  // stemmed in another language: read again whatever the key
        bool seen = false;   // for the caller's walk
    };
    std::vector<KnownFile> KnownFiles() const;
    static std::uint64_t Hash(std::string_view text);
    // is_new: the caller knows the index holds no document of this list path.
    void Put(const PictureDocument& doc, bool is_new = false);
    void Remove(const std::string& list_path);
    void Remove(std::uint32_t id);
    // Makes the changes searchable in one transaction. A commit with changes
    // counts one generation up, in the same transaction.
    bool Commit(std::string* error);
    // The generation of the committed index, and the one the lists were last
    // written from: lists are rewritten only when these differ, and a server
    // killed between the two finds its lists stale at the next start.
    std::uint64_t Generation() const;
    std::uint64_t ListedGeneration() const;
    bool SetListedGeneration(std::uint64_t generation, std::string* error);
    // The list paths of the documents whose list path starts with prefix.
    std::vector<std::string> PathsUnder(const std::string& prefix) const;
    // Every document, for the lists.
    std::vector<IndexHit> All() const;
    std::uint32_t size() const;

    struct SearchOptions {
        bool natural = false;  // rank by relevance instead of a boolean match
        std::size_t max_hits = 10000;
        bool stemming = false;  // a word also finds the words of its stem
        bool phonetic = false;  // a word also finds the words of its Soundex key
        int fuzziness = 0;      // 1..3: words within an edit distance (FuzzyDistance)
        const SynonymList* synonyms = nullptr;
        std::int64_t today = 0;  // YYYYMMDD for "%%INSDATE"; 0 = the local date now
    };
    // False with error set when the query cannot be compiled (bad field value).
    bool Search(const QueryNode& query, const SearchOptions& options, std::vector<IndexHit>& hits,
                std::string* error) const;
    // Every word optional, ranked by BM25; options.natural is implied.
    bool SearchNatural(const std::vector<std::string>& words, SearchOptions options, std::vector<IndexHit>& hits,
                       std::string* error) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kavio::indexd
