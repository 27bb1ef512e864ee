// The seam between the archive index and the full-text engine that stores it.
// ArchiveIndex turns pictures into terms and queries into a plan; an engine
// stores the terms and runs the plan. Both engines thus index and match the
// same words the same way.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_types.h"
#include "platform/file_times.h"

namespace kavio::indexd {

// The numeric attributes of a picture, searchable as ranges.
enum class NumberField {
    kFileDate,     // YYYYMMDD of the modification time
    kCaptionDate,  // YYYYMMDD of dataset 2:55
    kFileSize,     // kilobytes
    kImageSize,    // kilobytes of pixels
    kWidthCm,
    kHeightCm,
    kResolution,  // pixels per centimetre
    kPixelWidth,
    kPixelHeight,
};
inline constexpr int kNumberFields = 9;

// A picture found by a search.
struct IndexHit {
    std::uint32_t id = 0;  // the document id: the sequence number of list records
    std::string list_path;
    FileStamp stamp = 0;
    core::FileType type = 0;
};

// What every document carries besides its terms.
struct DocumentHead {
    std::string list_path;  // two-digit volume + path below the volume root
    FileStamp stamp = 0;
    core::FileType type = 0;
    std::string change_key;
};

// Receives the terms of one document as ArchiveIndex makes them.
class DocumentSink {
public:
    virtual ~DocumentSink() = default;
    // A word at a position (positions start at 1 and grow through the document).
    virtual void Posting(const std::string& term, std::uint32_t position) = 0;
    // A word without position, counted once per call (stems, sounds).
    virtual void Term(const std::string& term) = 0;
    // A marker that only filters (attribute words, "no caption").
    virtual void Boolean(const std::string& term) = 0;
    virtual void Number(NumberField field, double value) = 0;
};

// A query compiled for an engine: words already expanded to the terms the
// vocabulary holds.
struct PlanNode {
    enum class Kind {
        kNothing,
        kAll,
        kTerms,   // any of terms
        kPhrase,  // children (kTerms) at consecutive positions
        kNear,    // children (kTerms) within window positions, in any order
        kAnd,     // every child
        kOr,      // any child
        kAndNot,  // the first child and not the second
        kRange,   // field between low and high inclusive
    };
    Kind kind = Kind::kNothing;
    std::vector<std::string> terms;
    std::vector<PlanNode> children;
    std::uint32_t window = 0;
    NumberField field = NumberField::kFileDate;
    double low = 0, high = 0;
};

class IndexBackend {
public:
    virtual ~IndexBackend() = default;

    // Values kept beside the documents (generations, the stemming language),
    // changed in the transaction of the next Commit.
    virtual std::string Metadata(const std::string& key) const = 0;
    virtual void SetMetadata(const std::string& key, const std::string& value) = 0;

    virtual std::uint32_t size() const = 0;
    // The change key stored for a list path, none when not indexed.
    virtual std::optional<std::string> ChangeKey(const std::string& list_path) const = 0;
    // Every document's list path, change key and id.
    virtual void ForEachKey(
        const std::function<void(std::string_view path, std::string_view key, std::uint32_t id)>& visit) const = 0;
    // Adds or replaces the document of head.list_path; build writes its terms.
    // is_new: the caller knows no document of that path is stored.
    virtual void Put(const DocumentHead& head, bool is_new, const std::function<void(DocumentSink&)>& build) = 0;
    virtual void Remove(const std::string& list_path) = 0;
    virtual void Remove(std::uint32_t id) = 0;
    // Makes every change since the last commit visible in one transaction.
    virtual bool Commit(std::string* error) = 0;

    virtual std::vector<std::string> PathsUnder(const std::string& prefix) const = 0;
    virtual std::vector<IndexHit> All() const = 0;

    // Visits the terms of the vocabulary from `from` on in byte order until
    // visit returns false.
    virtual void ForEachTerm(const std::string& from, const std::function<bool(const std::string&)>& visit) const = 0;
    // What a vocabulary walk looks for: words matching a pattern ("*" any run,
    // "?" one character) or within an edit distance of a word.
    struct TermFilter {
        bool fuzzy = false;
        std::string word;  // the pattern, or the word
        int distance = 0;
    };
    // Visits, in byte order, the terms under prefix that start with
    // prefix + head and may pass filter; the caller checks each again. An
    // engine that can filter inside its vocabulary says so with true; false
    // leaves the walk to the caller.
    virtual bool ForEachCandidate(const std::string& /*prefix*/, const std::string& /*head*/,
                                  const TermFilter& /*filter*/,
                                  const std::function<bool(const std::string&)>& /*visit*/) const {
        return false;
    }
    // Runs a plan: hits in document id order, or by relevance when ranked.
    // False with error set when the engine fails.
    virtual bool Run(const PlanNode& plan, bool ranked, std::size_t max_hits, std::vector<IndexHit>& hits,
                     std::string* error) const = 0;
};

}  // namespace kavio::indexd
