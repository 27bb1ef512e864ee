/*
 * Builds and searches a full-text index of picture documents through an IndexBackend engine. Put
 * hands Impl::Terms to the engine, which turns each IPTC record-2 value into positioned words
 * under a per-dataset prefix, adds stem and Soundex terms without positions, copies most datasets
 * into the unprefixed plain text, and adds file-name, folder, type, orientation, colour and
 * numeric values. Search runs a parsed QueryNode tree through Compiler, which resolves wildcards,
 * fuzzy words and text ranges against the engine's vocabulary into a PlanNode tree that the engine
 * then runs. Open must come first, since every other method uses the engine it installs. Commit
 * stores the stemming language and raises a generation counter when documents were put or removed.
 */
#include "indexd/archive_index.h"

#include "indexd/xapian_backend.h"

#include <xapian.h>

#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <cmath>
#include <ctime>

namespace kavio::indexd {
namespace {

// Repeated values of a dataset are kept apart so a phrase never spans two.
constexpr Xapian::termpos kValueGap = 100;
// Longer words are not worth a term (Xapian's own limit is 245 bytes).
constexpr std::size_t kMaxWordBytes = 64;

// Stems and Soundex keys are kept beside the exact words, without positions:
// they widen single words, while phrases match the words as written.
std::string StemTerm(const std::string& prefix, const std::string& stem) { return "Z" + prefix + stem; }
std::string SoundTerm(const std::string& prefix, const std::string& key) { return "XPH:" + prefix + key; }

// Metadata keys stored in the engine: the language the terms were stemmed in, a counter raised by
// each commit that changed documents, and the value last given to SetListedGeneration.
constexpr const char* kLanguageKey = "kavio:stem-language";
constexpr const char* kGenerationKey = "kavio:generation";
constexpr const char* kListedKey = "kavio:listed-generation";

// strtoull yields 0 for empty or non-numeric text, so an index that never stored the key reads as
// generation 0.
std::uint64_t ParseGeneration(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 10); }

// Dataset 120 gives "XI120:", the same prefix TextPrefix builds from the query field "IPTC120".
std::string DatasetPrefix(int dataset) { return "XI" + std::to_string(dataset) + ":"; }

// Datasets kept out of the plain text: ids and the program's own notes and history.
bool InPlainText(int dataset) { return !(dataset >= 186 && dataset <= 188) && !(dataset >= 230 && dataset <= 232); }

// Name words split at '_' as well. pos is raised before each posting, so a counter at 0 puts the
// first word at 1. Words over kMaxWordBytes are skipped without using a position.
void AddNameWords(DocumentSink& doc, const std::string& prefix, std::string_view text, std::uint32_t& pos) {
    for (const std::string& w : IndexWords(text, true)) {
        if (w.size() > kMaxWordBytes) continue;
        doc.Posting(prefix + w, ++pos);
    }
}

// The prefix of a text field, or none for numeric fields.
std::optional<std::string> TextPrefix(const std::string& field) {
    // An empty field means the plain text, which has no prefix.
    if (field.empty()) return std::string();
    if (field == "FQYFN") return std::string("XFN:");
    if (field == "FQYFLN") return std::string("XFL:");
    if (field == "FQYFP") return std::string("XFP:");
    if (field == "FQYIC") return std::string("XIC:");
    if (field == "FQYFT") return std::string("XFT:");
    if (field == "FQYOL") return std::string("XOL:");
    // atoi reads only the leading digits after "IPTC", so a field with none there maps to "XI0:".
    if (field.rfind("IPTC", 0) == 0) return DatasetPrefix(std::atoi(field.c_str() + 4));
    return std::nullopt;
}

// Linear search over the nine numeric query fields; any other name gives nullopt.
std::optional<NumberField> NumericField(const std::string& field) {
    static const std::pair<const char*, NumberField> kFields[] = {
        {"FQYFD", NumberField::kFileDate},   {"FQYID", NumberField::kCaptionDate},
        {"FQYFS", NumberField::kFileSize},   {"FQYIS", NumberField::kImageSize},
        {"FQYIW", NumberField::kWidthCm},    {"FQYIH", NumberField::kHeightCm},
        {"FQYIR", NumberField::kResolution}, {"FQYPW", NumberField::kPixelWidth},
        {"FQYPH", NumberField::kPixelHeight}};
    for (const auto& [name, f] : kFields)
        if (field == name) return f;
    return std::nullopt;
}

// These fields are split at '_' in queries too, matching how AddNameWords indexed them.
bool IsNameField(const std::string& field) { return field == "FQYFN" || field == "FQYFLN" || field == "FQYFP"; }

// The whole text must be consumed, so "12abc" fails while "3.5" gives 3.5. Empty text and text
// over 24 characters are refused before strtod runs.
bool ParseNumber(const std::string& text, double& out) {
    if (text.empty() || text.size() > 24) return false;
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return end && *end == '\0';
}

// The words of a query term as the index keeps them, with "*" and "?" kept
// inside words as wildcards.
std::vector<std::string> QueryWords(const std::vector<std::string>& typed, bool name) {
    std::vector<std::string> out;
    for (const std::string& w : typed) {
        std::string word;
        for (Xapian::Utf8Iterator it(w.data(), w.size()); it != Xapian::Utf8Iterator(); ++it) {
            const unsigned ch = *it;
            // '*' and '?' stay in the word unchanged while other word characters are lowercased,
            // so "Ber*IN" becomes "ber*in". Any other character ends the current word.
            if (ch == '*' || ch == '?' || (Xapian::Unicode::is_wordchar(ch) && !(name && ch == '_'))) {
                Xapian::Unicode::append_utf8(word, ch == '*' || ch == '?' ? ch : Xapian::Unicode::tolower(ch));
            } else if (!word.empty()) {
                out.push_back(std::move(word));
                word.clear();
            }
        }
        if (!word.empty()) out.push_back(std::move(word));
    }
    return out;
}

// Packs the local date as year*10000 + month*100 + day, the same form InsertDate reads and
// returns.
std::int64_t LocalToday() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    return std::int64_t(tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

PlanNode Node(PlanNode::Kind kind, std::vector<PlanNode> children = {}) {
    PlanNode n;
    n.kind = kind;
    n.children = std::move(children);
    return n;
}

// An empty list becomes kNothing, so a word that matched no vocabulary term matches no document.
PlanNode AnyOf(std::vector<std::string> terms) {
    if (terms.empty()) return Node(PlanNode::Kind::kNothing);
    PlanNode n = Node(PlanNode::Kind::kTerms);
    n.terms = std::move(terms);
    return n;
}

// Turns a parsed query into a plan of the engine's terms. Words with
// wildcards, fuzziness or ranges are looked up in the engine's vocabulary
// here, so every engine matches exactly the same terms.
class Compiler {
public:
    // options.today of 0 means the local date. The same today_ serves every %%INSDATE code in the
    // query.
    Compiler(const IndexBackend& engine, const ArchiveIndex::SearchOptions& options, const Xapian::Stem& stem)
        : engine_(engine), options_(options), stem_(stem), today_(options.today ? options.today : LocalToday()) {}
    // Set only when Compile returns false.
    std::string error;

    // Recursive. kNot becomes "all documents AND NOT inner". Every other kind needs exactly two
    // children; kAnd and kOr map directly, and any remaining kind becomes kAndNot.
    bool Compile(const QueryNode& n, PlanNode& out) {
        switch (n.kind) {
            case NodeKind::kTerm: return Term(n, out);
            case NodeKind::kNot: {
                PlanNode inner;
                if (n.children.size() != 1 || !Compile(n.children[0], inner)) return false;
                out = Node(PlanNode::Kind::kAndNot, {Node(PlanNode::Kind::kAll), std::move(inner)});
                return true;
            }
            case NodeKind::kNear: return Near(n, out);
            default: break;
        }
        PlanNode a, b;
        if (n.children.size() != 2 || !Compile(n.children[0], a) || !Compile(n.children[1], b)) return false;
        const PlanNode::Kind kind = n.kind == NodeKind::kAnd  ? PlanNode::Kind::kAnd
                                    : n.kind == NodeKind::kOr ? PlanNode::Kind::kOr
                                                              : PlanNode::Kind::kAndNot;
        out = Node(kind, {std::move(a), std::move(b)});
        return true;
    }

private:
    // A %%INSDATE code becomes its packed date number; anything else must parse as a plain number.
    bool Number(const std::string& text, double& out) {
        if (auto date = InsertDate(text, today_)) {
            out = double(*date);
            return true;
        }
        return ParseNumber(text, out);
    }

    // A numeric field takes either a range or exactly one word. With more words, a is empty and
    // Number fails, which reports the error. Reversed bounds are swapped, so 10..5 searches 5..10.
    bool Term(const QueryNode& n, PlanNode& out) {
        if (auto field = NumericField(n.field)) {
            double lo = 0, hi = 0;
            const std::string& a = n.range ? n.low : (n.words.size() == 1 ? n.words[0] : std::string());
            const std::string& b = n.range ? n.high : a;
            if (!Number(a, lo) || !Number(b, hi)) {
                error = "a number is expected in " + n.field;
                return false;
            }
            if (lo > hi) std::swap(lo, hi);
            out = Node(PlanNode::Kind::kRange);
            out.field = *field;
            out.low = lo;
            out.high = hi;
            return true;
        }
        auto prefix = TextPrefix(n.field);
        if (!prefix) {
            error = "unknown field " + n.field;
            return false;
        }
        // Each bound is prefix plus only the first lowercased word of the bound text. Terms are
        // collected from lo until the first one above hi or until kMaxExpansion are held.
        if (n.range) {
            // Text ranges compare the words of the field in byte order.
            std::string lo = *prefix + Lower(n.low), hi = *prefix + Lower(n.high);
            if (lo > hi) std::swap(lo, hi);
            std::vector<std::string> terms;
            ScanRange(*prefix, lo, [&](const std::string& t) {
                if (t > hi) return false;
                terms.push_back(t);
                return terms.size() < kMaxExpansion;
            });
            out = AnyOf(std::move(terms));
            return true;
        }
        std::vector<std::string> words = QueryWords(n.words, IsNameField(n.field));
        // A prefix search turns the last word into a wildcard pattern.
        if (n.prefix && !words.empty()) words.back() += '*';
        std::vector<PlanNode> either{Phrase(*prefix, words, true)};
        const bool pattern =
            std::any_of(words.begin(), words.end(), [](const std::string& w) { return HasWildcard(w); });
        // Synonym phrases are added only when no word is a pattern; several phrases are joined by
        // kOr.
        if (options_.synonyms && !pattern)
            for (const std::vector<std::string>& alt : options_.synonyms->Alternatives(words))
                either.push_back(Phrase(*prefix, alt, true));
        out = either.size() == 1 ? std::move(either[0]) : Node(PlanNode::Kind::kOr, std::move(either));
        return true;
    }

    // Adjacent words as a phrase; a single word also by its stem and sound.
    PlanNode Phrase(const std::string& prefix, const std::vector<std::string>& words, bool single_forms) {
        // Each word becomes the kTerms set of its forms. A word without forms makes the whole
        // phrase kNothing.
        if (words.empty()) return Node(PlanNode::Kind::kNothing);
        std::vector<PlanNode> parts;
        for (const std::string& w : words) {
            std::vector<std::string> forms = ExactTerms(prefix, w);
            if (single_forms && words.size() == 1 && !HasWildcard(w)) {
                if (options_.stemming) {
                    const std::string stem = stem_(w);
                    forms.push_back(StemTerm(prefix, stem));
                    // A word that is its own stem has no stem term of its own.
                    if (stem != w && stem_(stem) == stem) forms.push_back(prefix + stem);
                }
                if (options_.phonetic)
                    if (std::string key = SoundexKey(w); !key.empty()) forms.push_back(SoundTerm(prefix, key));
            }
            if (forms.empty()) return Node(PlanNode::Kind::kNothing);
            parts.push_back(AnyOf(std::move(forms)));
        }
        if (parts.size() == 1) return std::move(parts[0]);
        return Node(PlanNode::Kind::kPhrase, std::move(parts));
    }

    // The words of the vocabulary one query word stands for: itself, the
    // matches of its wildcards, or the words within its fuzzy distance.
    std::vector<std::string> ExactTerms(const std::string& prefix, const std::string& word) {
        // A wildcard word yields only its matches, possibly none. Any other word always keeps its
        // own term, even one absent from the vocabulary, and gains the vocabulary words within its
        // fuzzy distance, excluding itself.
        std::vector<std::string> out;
        if (HasWildcard(word)) {
            Scan(
                prefix, LiteralHead(word), {false, word, 0},
                [&](std::string_view rest) { return WildcardMatch(word, rest); }, out);
            return out;
        }
        out.push_back(prefix + word);
        const int distance = FuzzyDistance(options_.fuzziness, CharacterCount(word));
        if (distance > 0)
            Scan(
                prefix, "", {true, word, distance},
                [&](std::string_view rest) { return rest != word && EditDistance(word, rest, distance) <= distance; },
                out);
        return out;
    }

    // Visits the words of one field from `from` on. Unprefixed words never
    // start with an upper-case letter, and every prefix does, so the plain
    // text's vocabulary skips the prefixed terms between "A" and "a".
    void ScanRange(const std::string& prefix, const std::string& from,
                   const std::function<bool(const std::string&)>& visit) {
        // With a prefix, the walk ends at the first term not starting with it. The plain text
        // walks twice: terms below "A", then from "a" on. go_on carries a stop from visit so the
        // second walk is skipped.
        if (!prefix.empty()) {
            engine_.ForEachTerm(from, [&](const std::string& t) { return t.rfind(prefix, 0) == 0 && visit(t); });
            return;
        }
        bool go_on = true;
        if (from < "A") engine_.ForEachTerm(from, [&](const std::string& t) { return t < "A" && (go_on = visit(t)); });
        if (go_on) engine_.ForEachTerm(std::max<std::string>(from, "a"), visit);
    }

    // Walks the words of the vocabulary under prefix that start with head.
    // An engine that can filter its vocabulary itself is asked for candidates
    // only; each is still checked here, so every engine matches the same terms.
    template <typename Match>
    void Scan(const std::string& prefix, std::string_view head, const IndexBackend::TermFilter& filter,
              const Match& match, std::vector<std::string>& out) {
        // visit ends the walk at the first term outside prefix+head, tests the part after the
        // prefix, and stops once kMaxExpansion terms are held.
        const std::string start = prefix + std::string(head);
        auto visit = [&](const std::string& term) {
            if (term.compare(0, start.size(), start) != 0) return false;
            if (match(std::string_view(term).substr(prefix.size()))) out.push_back(term);
            return out.size() < kMaxExpansion;
        };
        // A false result means the engine did not filter, so the plain vocabulary walk from start
        // does the work.
        if (!engine_.ForEachCandidate(prefix, std::string(head), filter, visit)) ScanRange(prefix, start, visit);
    }

    // Every child must be a text field without a range. All their words are flattened into one
    // ordered list. A word with no forms makes the result kNothing, which is not an error.
    bool Near(const QueryNode& n, PlanNode& out) {
        std::vector<PlanNode> parts;
        for (const QueryNode& c : n.children) {
            auto prefix = TextPrefix(c.field);
            if (!prefix || c.range) {
                error = "W/n joins words only";
                return false;
            }
            std::vector<std::string> words = QueryWords(c.words, IsNameField(c.field));
            if (c.prefix && !words.empty()) words.back() += '*';
            for (const std::string& w : words) {
                std::vector<std::string> forms = ExactTerms(*prefix, w);
                if (forms.empty()) {
                    out = Node(PlanNode::Kind::kNothing);
                    return true;
                }
                parts.push_back(AnyOf(std::move(forms)));
            }
        }
        // Fewer than two words leaves nothing to hold apart, so the single word, or kNothing,
        // stands alone.
        if (parts.size() < 2) {
            out = parts.empty() ? Node(PlanNode::Kind::kNothing) : std::move(parts[0]);
            return true;
        }
        // Two words n positions apart fill a window of n + 1 positions.
        const std::uint32_t window = std::uint32_t(n.distance) + std::uint32_t(parts.size()) - 1;
        out = Node(PlanNode::Kind::kNear, std::move(parts));
        out.window = window;
        return true;
    }

    // Returns only the first lowercased word, so "New York" gives "new". Text without word
    // characters gives an empty string.
    static std::string Lower(const std::string& s) {
        auto w = IndexWords(s);
        return w.empty() ? std::string() : w[0];
    }

    // References only: a Compiler must not outlive the engine, options and stemmer it was built
    // with, which is why Search builds it on the stack.
    const IndexBackend& engine_;
    const ArchiveIndex::SearchOptions& options_;
    const Xapian::Stem& stem_;
    std::int64_t today_;
};

}  // namespace

// Words are runs of word characters, lowercased. With name set, '_' also splits, so "IMG_0042.tif"
// gives "img", "0042", "tif" instead of "img_0042", "tif".
std::vector<std::string> IndexWords(std::string_view utf8, bool name) {
    std::vector<std::string> out;
    std::string word;
    for (Xapian::Utf8Iterator it(utf8.data(), utf8.size()); it != Xapian::Utf8Iterator(); ++it) {
        unsigned ch = *it;
        if (Xapian::Unicode::is_wordchar(ch) && !(name && ch == '_')) {
            Xapian::Unicode::append_utf8(word, Xapian::Unicode::tolower(ch));
        } else if (!word.empty()) {
            out.push_back(std::move(word));
            word.clear();
        }
    }
    if (!word.empty()) out.push_back(std::move(word));
    return out;
}

struct ArchiveIndex::Impl {
    std::unique_ptr<IndexBackend> engine;
    Xapian::Stem stem;
    std::string language;
    // True while the index holds documents stemmed in another language. Commit clears it.
    bool language_changed = false;
    bool changed = false;  // documents put or removed since the last commit
    // Stem and Soundex key by word: captions of an archive share most words.
    std::unordered_map<std::string, std::pair<std::string, std::string>> forms;

    // The whole cache is dropped past 200000 words to bound its size. The returned reference must
    // be used before the next call, which may clear the map.
    const std::pair<std::string, std::string>& Forms(const std::string& word) {
        auto it = forms.find(word);
        if (it != forms.end()) return it->second;
        if (forms.size() > 200000) forms.clear();
        return forms.emplace(word, std::make_pair(stem(word), SoundexKey(word))).first->second;
    }
    void Terms(const PictureDocument& d, DocumentSink& doc);
};

ArchiveIndex::ArchiveIndex() : impl_(std::make_unique<Impl>()) {}
ArchiveIndex::~ArchiveIndex() = default;

bool ArchiveIndex::Open(const std::string& folder, std::string* error, const std::string& language) {
    std::unique_ptr<IndexBackend> engine = OpenXapianBackend(folder, error);
    return engine && Open(std::move(engine), error, language);
}

// The stemmer is built first. An unknown language throws, and false is returned with the previous
// engine and settings left as they were.
bool ArchiveIndex::Open(std::unique_ptr<IndexBackend> engine, std::string* error, const std::string& language) {
    try {
        impl_->stem = Xapian::Stem(language);
    } catch (const Xapian::Error& e) {
        if (error) *error = e.get_description();
        return false;
    }
    impl_->forms.clear();
    impl_->language = language;
    impl_->engine = std::move(engine);
    impl_->language_changed = impl_->engine->size() > 0 && impl_->engine->Metadata(kLanguageKey) != language;
    return true;
}

// While the language differs, every existing key is reported as empty, the same value KnownFiles
// marks as stale.
std::optional<std::string> ArchiveIndex::ChangeKey(const std::string& list_path) const {
    std::optional<std::string> key = impl_->engine->ChangeKey(list_path);
    if (key && impl_->language_changed) return std::string();
    return key;
}

std::uint64_t ArchiveIndex::Hash(std::string_view text) { return std::hash<std::string_view>()(text); }

// key_hash stays unset for stale entries. The result is sorted by path_hash.
std::vector<ArchiveIndex::KnownFile> ArchiveIndex::KnownFiles() const {
    std::vector<KnownFile> out;
    out.reserve(impl_->engine->size());
    impl_->engine->ForEachKey([&](std::string_view path, std::string_view key, std::uint32_t id) {
        KnownFile f;
        f.path_hash = Hash(path);
        f.id = id;
        f.stale = impl_->language_changed || key.empty();
        if (!f.stale) f.key_hash = Hash(key);
        out.push_back(f);
    });
    std::sort(out.begin(), out.end(), [](const KnownFile& a, const KnownFile& b) { return a.path_hash < b.path_hash; });
    return out;
}

// The engine calls back into Terms with its sink. changed makes the next Commit raise the
// generation.
void ArchiveIndex::Put(const PictureDocument& d, bool is_new) {
    DocumentHead head;
    head.list_path = d.list_path;
    head.stamp = d.stamp;
    head.type = d.type;
    head.change_key = d.change_key;
    impl_->engine->Put(head, is_new, [&](DocumentSink& sink) { impl_->Terms(d, sink); });
    impl_->changed = true;
}

// File size is stored in whole KiB, so 5000 bytes gives 4. Positions continue across datasets with
// a gap of kValueGap: words at 1 and 2 in one value put the next value's first word at 103.
void ArchiveIndex::Impl::Terms(const PictureDocument& d, DocumentSink& doc) {
    doc.Number(NumberField::kFileDate, double(d.file_date));
    doc.Number(NumberField::kFileSize, double(d.file_size / 1024));
    std::uint32_t pos = 0;
    std::size_t caption_chars = 0;
    bool has_text = false;
    if (d.has_caption) {
        metadata::IptcForEach(d.caption.stream, [&](int record, int dataset, std::string_view value) {
            // Only record 2 values are indexed, and its dataset 0 is skipped.
            if (record != 2 || dataset == 0) return true;
            const std::string text = metadata::IptcValueToUtf8(d.caption, value);
            const std::string prefix = DatasetPrefix(dataset);
            std::uint32_t start = pos;
            for (const std::string& w : IndexWords(text)) {
                if (w.size() > kMaxWordBytes) continue;
                ++pos;
                const auto& [stem, sound] = Forms(w);
                // A word that is its own stem is found by its exact term:
                // a stem term beside it would only double the postings.
                const bool own_stem = stem == w;
                doc.Posting(prefix + w, pos);
                if (!own_stem) doc.Term(StemTerm(prefix, stem));
                if (!sound.empty()) doc.Term(SoundTerm(prefix, sound));
                if (InPlainText(dataset)) {
                    doc.Posting(w, pos);
                    if (!own_stem) doc.Term(StemTerm("", stem));
                    if (!sound.empty()) doc.Term(SoundTerm("", sound));
                }
            }
            // Marks a dataset that is present but yielded no indexable word.
            if (pos == start) doc.Boolean(prefix + "xnoword");
            pos += kValueGap;
            if (dataset == metadata::kIptcCaption) {
                caption_chars += metadata::IptcTextLength(d.caption, value);
                // True only when the caption value produced at least one word, that is, pos moved
                // past start + kValueGap.
                has_text = has_text || pos > start + kValueGap;
            }
            // Only the first eight characters are read, as a plain number.
            if (dataset == 55) {
                double date = 0;
                if (ParseNumber(std::string(value.substr(0, 8)), date)) doc.Number(NumberField::kCaptionDate, date);
            }
            return true;
        });
    }
    // xnocap covers both a missing caption and one without words.
    if (!has_text) doc.Boolean("xnocap");
    else if (caption_chars < kSmallCaption) doc.Boolean("xsmallcap");

    // File name, parent folder and every folder of the path below the volume.
    std::string_view rel(d.list_path);
    // The first two characters are dropped. For "V:/a/b/f.tif" this leaves "/a/b/f.tif": the name
    // "f.tif" gives XFN words "f" and "tif", the last folder is "b", and the XFP loop meets an
    // empty first segment, then "a" and "b", each kValueGap apart.
    rel.remove_prefix(std::min<std::size_t>(2, rel.size()));
    std::size_t slash = rel.rfind('/');
    std::string_view name = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
    std::string_view folders = slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
    std::uint32_t fpos = 0;
    AddNameWords(doc, "XFN:", name, fpos);
    std::size_t last = folders.rfind('/');
    fpos = 0;
    AddNameWords(doc, "XFL:", last == std::string_view::npos ? folders : folders.substr(last + 1), fpos);
    fpos = 0;
    while (!folders.empty()) {
        std::size_t cut = folders.find('/');
        AddNameWords(doc, "XFP:", folders.substr(0, cut), fpos);
        fpos += kValueGap;
        folders = cut == std::string_view::npos ? std::string_view() : folders.substr(cut + 1);
    }

    // Type words and "online" are boolean terms, with no positions.
    std::string type = core::FileTypeText(d.type);
    for (const std::string& w : IndexWords(type)) doc.Boolean("XFT:" + w);
    doc.Boolean("XOL:online");
    // Orientation and sizes are indexed only when both sides are known. Image size is uncompressed
    // KiB with at least one channel, so 1000x800x3 gives floor(2343.75) = 2343. Physical size
    // divides by pixels per cm: 1000 px at 50 gives 20 cm.
    if (d.pixel_width > 0 && d.pixel_height > 0) {
        doc.Boolean(d.portrait ? "XFT:portrait" : "XFT:landscape");
        doc.Number(NumberField::kPixelWidth, d.pixel_width);
        doc.Number(NumberField::kPixelHeight, d.pixel_height);
        const double bytes = double(d.pixel_width) * d.pixel_height * std::max(1, d.components);
        doc.Number(NumberField::kImageSize, std::floor(bytes / 1024));
        if (d.resolution_per_cm > 0) {
            doc.Number(NumberField::kResolution, d.resolution_per_cm);
            doc.Number(NumberField::kWidthCm, d.pixel_width / d.resolution_per_cm);
            doc.Number(NumberField::kHeightCm, d.pixel_height / d.resolution_per_cm);
        }
    }
    // Only 1, 3 or 4 channels get a colour-class term.
    if (d.components == 1) doc.Boolean("XIC:bw");
    if (d.components == 3) doc.Boolean("XIC:rgb");
    if (d.components == 4) doc.Boolean("XIC:cmyk");
}

void ArchiveIndex::Remove(const std::string& list_path) {
    impl_->engine->Remove(list_path);
    impl_->changed = true;
}

void ArchiveIndex::Remove(std::uint32_t id) {
    impl_->engine->Remove(id);
    impl_->changed = true;
}

// The language is written on every commit and the generation only after changes. On failure both
// flags stay set, so the next Commit writes them again.
bool ArchiveIndex::Commit(std::string* error) {
    impl_->engine->SetMetadata(kLanguageKey, impl_->language);
    if (impl_->changed) impl_->engine->SetMetadata(kGenerationKey, std::to_string(Generation() + 1));
    if (!impl_->engine->Commit(error)) return false;
    impl_->language_changed = false;
    impl_->changed = false;
    return true;
}

std::uint64_t ArchiveIndex::Generation() const { return ParseGeneration(impl_->engine->Metadata(kGenerationKey)); }

std::uint64_t ArchiveIndex::ListedGeneration() const { return ParseGeneration(impl_->engine->Metadata(kListedKey)); }

// Commits at once rather than waiting for Commit.
bool ArchiveIndex::SetListedGeneration(std::uint64_t generation, std::string* error) {
    impl_->engine->SetMetadata(kListedKey, std::to_string(generation));
    return impl_->engine->Commit(error);
}

std::uint32_t ArchiveIndex::size() const { return impl_->engine->size(); }

std::vector<std::string> ArchiveIndex::PathsUnder(const std::string& prefix) const {
    return impl_->engine->PathsUnder(prefix);
}

std::vector<IndexHit> ArchiveIndex::All() const { return impl_->engine->All(); }

// hits is cleared even when compiling fails. Xapian errors from vocabulary scans and from the run
// both become false with their description.
bool ArchiveIndex::Search(const QueryNode& query, const SearchOptions& options, std::vector<IndexHit>& hits,
                          std::string* error) const {
    hits.clear();
    try {
        Compiler compiler(*impl_->engine, options, impl_->stem);
        PlanNode plan;
        if (!compiler.Compile(query, plan)) {
            if (error) *error = compiler.error;
            return false;
        }
        return impl_->engine->Run(plan, options.natural, options.max_hits, hits, error);
    } catch (const Xapian::Error& e) {
        if (error) *error = e.get_description();
        return false;
    }
}

// Words fold into a left-nested OR of plain-text terms: a, b, c gives (a OR b) OR c. No words
// gives true with no hits. options is taken by value so natural can be set without touching the
// caller's copy.
bool ArchiveIndex::SearchNatural(const std::vector<std::string>& words, SearchOptions options,
                                 std::vector<IndexHit>& hits, std::string* error) const {
    QueryNode root;
    bool first = true;
    for (const std::string& w : words) {
        QueryNode term;
        term.words.push_back(w);
        if (first) {
            root = std::move(term);
            first = false;
            continue;
        }
        QueryNode both;
        both.kind = NodeKind::kOr;
        both.children.push_back(std::move(root));
        both.children.push_back(std::move(term));
        root = std::move(both);
    }
    if (first) {
        hits.clear();
        return true;
    }
    options.natural = true;
    return Search(root, options, hits, error);
}

// "%%INSDATE" alone is today, and "%%INSDATE-7" is seven days earlier. A sign and one to five
// digits are required; anything else after the code gives nullopt.
std::optional<std::int64_t> InsertDate(std::string_view text, std::int64_t today) {
    constexpr std::string_view kCode = "%%INSDATE";
    if (text.substr(0, kCode.size()) != kCode) return std::nullopt;
    text.remove_prefix(kCode.size());
    long days = 0;
    if (!text.empty()) {
        const int sign = text[0] == '-' ? -1 : text[0] == '+' ? 1 : 0;
        text.remove_prefix(1);
        if (sign == 0 || text.empty() || text.size() > 5) return std::nullopt;
        for (char ch : text) {
            if (ch < '0' || ch > '9') return std::nullopt;
            days = days * 10 + (ch - '0');
        }
        days *= sign;
    }
    // Noon keeps a change of summer time from moving the day.
    std::tm tm{};
    tm.tm_year = int(today / 10000) - 1900;
    tm.tm_mon = int(today / 100 % 100) - 1;
    // The day may leave the month, for example 30 + 5 = 35. mktime carries it into the following
    // month and year before the date is repacked.
    tm.tm_mday = int(today % 100) + int(days);
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    if (::mktime(&tm) == std::time_t(-1)) return std::nullopt;
    return std::int64_t(tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

}  // namespace kavio::indexd
