#include "indexd/archive_index.h"

#include <xapian.h>

#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <cmath>
#include <ctime>

namespace kavio::indexd {
namespace {

enum Slot : Xapian::valueno {
    kSlotPath = 0,
    kSlotStamp = 1,
    kSlotType = 2,
    kSlotChangeKey = 3,
    kSlotFileDate = 10,
    kSlotCaptionDate = 11,
    kSlotFileSize = 12,
    kSlotImageSize = 13,
    kSlotWidthCm = 14,
    kSlotHeightCm = 15,
    kSlotResolution = 16,
    kSlotPixelWidth = 17,
    kSlotPixelHeight = 18,
};

// Repeated values of a dataset are kept apart so a phrase never spans two.
constexpr Xapian::termpos kValueGap = 100;
// Longer words are not worth a term (Xapian's own limit is 245 bytes).
constexpr std::size_t kMaxWordBytes = 64;

std::string UniqueTerm(const std::string& list_path) { return "Q" + list_path; }

// Stems and Soundex keys are kept beside the exact words, without positions:
// they widen single words, while phrases match the words as written.
std::string StemTerm(const std::string& prefix, const std::string& stem) { return "Z" + prefix + stem; }
std::string SoundTerm(const std::string& prefix, const std::string& key) { return "XPH:" + prefix + key; }

constexpr const char* kLanguageKey = "kavio:stem-language";
constexpr const char* kGenerationKey = "kavio:generation";
constexpr const char* kListedKey = "kavio:listed-generation";

std::uint64_t ParseGeneration(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 10); }

std::string DatasetPrefix(int dataset) { return "XI" + std::to_string(dataset) + ":"; }

// Datasets kept out of the plain text: ids and the program's own notes and history.
bool InPlainText(int dataset) { return !(dataset >= 186 && dataset <= 188) && !(dataset >= 230 && dataset <= 232); }

std::string Stamp4(std::uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[std::size_t(i)] = char((v >> (8 * i)) & 0xFF);
    return s;
}
std::uint32_t Read4(const std::string& s) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4 && i < s.size(); ++i) v |= std::uint32_t(static_cast<unsigned char>(s[i])) << (8 * i);
    return v;
}

void AddNameWords(Xapian::Document& doc, const std::string& prefix, std::string_view text, Xapian::termpos& pos) {
    for (const std::string& w : IndexWords(text, true)) {
        if (w.size() > kMaxWordBytes) continue;
        doc.add_posting(prefix + w, ++pos);
    }
}

// The prefix of a text field, or none for numeric fields.
std::optional<std::string> TextPrefix(const std::string& field) {
    if (field.empty()) return std::string();
    if (field == "FQYFN") return std::string("XFN:");
    if (field == "FQYFLN") return std::string("XFL:");
    if (field == "FQYFP") return std::string("XFP:");
    if (field == "FQYIC") return std::string("XIC:");
    if (field == "FQYFT") return std::string("XFT:");
    if (field == "FQYOL") return std::string("XOL:");
    if (field.rfind("IPTC", 0) == 0) return DatasetPrefix(std::atoi(field.c_str() + 4));
    return std::nullopt;
}

std::optional<Xapian::valueno> NumericSlot(const std::string& field) {
    static const std::pair<const char*, Slot> kSlots[] = {
        {"FQYFD", kSlotFileDate},   {"FQYID", kSlotCaptionDate}, {"FQYFS", kSlotFileSize},
        {"FQYIS", kSlotImageSize},  {"FQYIW", kSlotWidthCm},     {"FQYIH", kSlotHeightCm},
        {"FQYIR", kSlotResolution}, {"FQYPW", kSlotPixelWidth},  {"FQYPH", kSlotPixelHeight}};
    for (const auto& [name, slot] : kSlots)
        if (field == name) return slot;
    return std::nullopt;
}

bool IsNameField(const std::string& field) { return field == "FQYFN" || field == "FQYFLN" || field == "FQYFP"; }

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

std::int64_t LocalToday() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    return std::int64_t(tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

class Compiler {
public:
    Compiler(const Xapian::Database& db, const ArchiveIndex::SearchOptions& options, const Xapian::Stem& stem)
        : db_(db), options_(options), stem_(stem), today_(options.today ? options.today : LocalToday()) {}
    std::string error;

    bool Compile(const QueryNode& n, Xapian::Query& out) {
        switch (n.kind) {
            case NodeKind::kTerm: return Term(n, out);
            case NodeKind::kNot: {
                Xapian::Query inner;
                if (n.children.size() != 1 || !Compile(n.children[0], inner)) return false;
                out = Xapian::Query(Xapian::Query::OP_AND_NOT, Xapian::Query::MatchAll, inner);
                return true;
            }
            case NodeKind::kNear: return Near(n, out);
            default: break;
        }
        Xapian::Query a, b;
        if (n.children.size() != 2 || !Compile(n.children[0], a) || !Compile(n.children[1], b)) return false;
        Xapian::Query::op op = n.kind == NodeKind::kAnd  ? Xapian::Query::OP_AND
                               : n.kind == NodeKind::kOr ? Xapian::Query::OP_OR
                                                         : Xapian::Query::OP_AND_NOT;
        out = Xapian::Query(op, a, b);
        return true;
    }

private:
    bool Number(const std::string& text, double& out) {
        if (auto date = InsertDate(text, today_)) {
            out = double(*date);
            return true;
        }
        return ParseNumber(text, out);
    }

    bool Term(const QueryNode& n, Xapian::Query& out) {
        if (auto slot = NumericSlot(n.field)) {
            double lo = 0, hi = 0;
            const std::string& a = n.range ? n.low : (n.words.size() == 1 ? n.words[0] : std::string());
            const std::string& b = n.range ? n.high : a;
            if (!Number(a, lo) || !Number(b, hi)) {
                error = "a number is expected in " + n.field;
                return false;
            }
            if (lo > hi) std::swap(lo, hi);
            out = Xapian::Query(Xapian::Query::OP_VALUE_RANGE, *slot, Xapian::sortable_serialise(lo),
                                Xapian::sortable_serialise(hi));
            return true;
        }
        auto prefix = TextPrefix(n.field);
        if (!prefix) {
            error = "unknown field " + n.field;
            return false;
        }
        if (n.range) {
            // Text ranges compare the words of the field in byte order.
            std::string lo = *prefix + Lower(n.low), hi = *prefix + Lower(n.high);
            if (lo > hi) std::swap(lo, hi);
            std::vector<Xapian::Query> terms;
            // Iterating from the field's prefix, not from lo: an iterator started at a
            // string only yields terms that begin with it.
            auto t = db_.allterms_begin(*prefix);
            const auto end = db_.allterms_end(*prefix);
            if (t != end) t.skip_to(lo);
            for (; t != end && *t <= hi && terms.size() < kMaxExpansion; ++t)
                if (!prefix->empty() || !((*t)[0] >= 'A' && (*t)[0] < 'a')) terms.emplace_back(*t);
            out = Xapian::Query(Xapian::Query::OP_OR, terms.begin(), terms.end());
            return true;
        }
        std::vector<std::string> words = QueryWords(n.words, IsNameField(n.field));
        if (n.prefix && !words.empty()) words.back() += '*';
        std::vector<Xapian::Query> either{Phrase(*prefix, words, true)};
        const bool pattern =
            std::any_of(words.begin(), words.end(), [](const std::string& w) { return HasWildcard(w); });
        if (options_.synonyms && !pattern)
            for (const std::vector<std::string>& alt : options_.synonyms->Alternatives(words))
                either.push_back(Phrase(*prefix, alt, true));
        out = either.size() == 1 ? either[0] : Xapian::Query(Xapian::Query::OP_OR, either.begin(), either.end());
        return true;
    }

    // Adjacent words as a phrase; a single word also by its stem and sound.
    Xapian::Query Phrase(const std::string& prefix, const std::vector<std::string>& words, bool single_forms) {
        if (words.empty()) return Xapian::Query::MatchNothing;
        std::vector<Xapian::Query> parts;
        for (const std::string& w : words) {
            std::vector<Xapian::Query> forms;
            for (std::string& t : ExactTerms(prefix, w)) forms.emplace_back(std::move(t));
            if (single_forms && words.size() == 1 && !HasWildcard(w)) {
                if (options_.stemming) {
                    const std::string stem = stem_(w);
                    forms.emplace_back(StemTerm(prefix, stem));
                    // A word that is its own stem has no stem term of its own.
                    if (stem != w && stem_(stem) == stem) forms.emplace_back(prefix + stem);
                }
                if (options_.phonetic)
                    if (std::string key = SoundexKey(w); !key.empty()) forms.emplace_back(SoundTerm(prefix, key));
            }
            if (forms.empty()) return Xapian::Query::MatchNothing;
            parts.push_back(forms.size() == 1 ? forms[0]
                                              : Xapian::Query(Xapian::Query::OP_OR, forms.begin(), forms.end()));
        }
        if (parts.size() == 1) return parts[0];
        return Xapian::Query(Xapian::Query::OP_PHRASE, parts.begin(), parts.end(), Xapian::termcount(parts.size()));
    }

    // The words of the vocabulary one query word stands for: itself, the
    // matches of its wildcards, or the words within its fuzzy distance.
    std::vector<std::string> ExactTerms(const std::string& prefix, const std::string& word) {
        std::vector<std::string> out;
        if (HasWildcard(word)) {
            Scan(
                prefix, LiteralHead(word), [&](std::string_view rest) { return WildcardMatch(word, rest); }, out);
            return out;
        }
        out.push_back(prefix + word);
        const int distance = FuzzyDistance(options_.fuzziness, CharacterCount(word));
        if (distance > 0)
            Scan(
                prefix, "",
                [&](std::string_view rest) { return rest != word && EditDistance(word, rest, distance) <= distance; },
                out);
        return out;
    }

    // Walks the words of the vocabulary under prefix that start with head.
    template <typename Match>
    void Scan(const std::string& prefix, std::string_view head, const Match& match, std::vector<std::string>& out) {
        const std::string start = prefix + std::string(head);
        auto t = db_.allterms_begin(start);
        const auto end = db_.allterms_end(start);
        while (t != end && out.size() < kMaxExpansion) {
            const std::string term = *t;
            // Unprefixed words never start with an upper-case letter; every prefix does.
            if (prefix.empty() && term[0] >= 'A' && term[0] < 'a') {
                t.skip_to("a");
                continue;
            }
            if (match(std::string_view(term).substr(prefix.size()))) out.push_back(term);
            ++t;
        }
    }

    bool Near(const QueryNode& n, Xapian::Query& out) {
        std::vector<Xapian::Query> parts;
        for (const QueryNode& c : n.children) {
            auto prefix = TextPrefix(c.field);
            if (!prefix || c.range) {
                error = "W/n joins words only";
                return false;
            }
            std::vector<std::string> words = QueryWords(c.words, IsNameField(c.field));
            if (c.prefix && !words.empty()) words.back() += '*';
            for (const std::string& w : words) {
                std::vector<Xapian::Query> forms;
                for (std::string& t : ExactTerms(*prefix, w)) forms.emplace_back(std::move(t));
                if (forms.empty()) {
                    out = Xapian::Query::MatchNothing;
                    return true;
                }
                parts.push_back(forms.size() == 1 ? forms[0]
                                                  : Xapian::Query(Xapian::Query::OP_OR, forms.begin(), forms.end()));
            }
        }
        if (parts.size() < 2) {
            out = parts.empty() ? Xapian::Query::MatchNothing : parts[0];
            return true;
        }
        // Two words n positions apart fill a window of n + 1 positions.
        out = Xapian::Query(Xapian::Query::OP_NEAR, parts.begin(), parts.end(),
                            Xapian::termcount(n.distance) + Xapian::termcount(parts.size()) - 1);
        return true;
    }

    static std::string Lower(const std::string& s) {
        auto w = IndexWords(s);
        return w.empty() ? std::string() : w[0];
    }

    const Xapian::Database& db_;
    const ArchiveIndex::SearchOptions& options_;
    const Xapian::Stem& stem_;
    std::int64_t today_;
};

}  // namespace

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
    Xapian::WritableDatabase db;
    Xapian::Stem stem;
    std::string language;
    bool language_changed = false;
    bool changed = false;  // documents put or removed since the last commit
    // Stem and Soundex key by word: captions of an archive share most words.
    std::unordered_map<std::string, std::pair<std::string, std::string>> forms;

    const std::pair<std::string, std::string>& Forms(const std::string& word) {
        auto it = forms.find(word);
        if (it != forms.end()) return it->second;
        if (forms.size() > 200000) forms.clear();
        return forms.emplace(word, std::make_pair(stem(word), SoundexKey(word))).first->second;
    }
};

ArchiveIndex::ArchiveIndex() : impl_(std::make_unique<Impl>()) {}
ArchiveIndex::~ArchiveIndex() = default;

bool ArchiveIndex::Open(const std::string& folder, std::string* error, const std::string& language) {
    try {
        impl_->stem = Xapian::Stem(language);
        impl_->forms.clear();
        impl_->language = language;
        impl_->db = Xapian::WritableDatabase(folder, Xapian::DB_CREATE_OR_OPEN);
        impl_->language_changed = impl_->db.get_doccount() > 0 && impl_->db.get_metadata(kLanguageKey) != language;
        return true;
    } catch (const Xapian::Error& e) {
        if (error) *error = e.get_description();
        return false;
    }
}

std::optional<std::string> ArchiveIndex::ChangeKey(const std::string& list_path) const {
    const std::string term = UniqueTerm(list_path);
    Xapian::PostingIterator p = impl_->db.postlist_begin(term);
    if (p == impl_->db.postlist_end(term)) return std::nullopt;
    if (impl_->language_changed) return std::string();
    return impl_->db.get_document(*p).get_value(kSlotChangeKey);
}

std::uint64_t ArchiveIndex::Hash(std::string_view text) { return std::hash<std::string_view>()(text); }

std::vector<ArchiveIndex::KnownFile> ArchiveIndex::KnownFiles() const {
    std::vector<KnownFile> out;
    out.reserve(impl_->db.get_doccount());
    auto paths = impl_->db.valuestream_begin(kSlotPath);
    auto keys = impl_->db.valuestream_begin(kSlotChangeKey);
    const auto end = impl_->db.valuestream_end(kSlotPath);
    const auto keys_end = impl_->db.valuestream_end(kSlotChangeKey);
    for (; paths != end; ++paths) {
        if (keys != keys_end && keys.get_docid() < paths.get_docid()) keys.skip_to(paths.get_docid());
        KnownFile f;
        f.path_hash = Hash(*paths);
        f.id = paths.get_docid();
        f.stale = impl_->language_changed || keys == keys_end || keys.get_docid() != paths.get_docid();
        if (!f.stale) f.key_hash = Hash(*keys);
        out.push_back(f);
    }
    std::sort(out.begin(), out.end(), [](const KnownFile& a, const KnownFile& b) { return a.path_hash < b.path_hash; });
    return out;
}

void ArchiveIndex::Put(const PictureDocument& d, bool is_new) {
    Xapian::Document doc;
    doc.set_data(d.list_path);
    doc.add_boolean_term(UniqueTerm(d.list_path));
    doc.add_value(kSlotPath, d.list_path);
    doc.add_value(kSlotStamp, Stamp4(d.stamp));
    doc.add_value(kSlotType, Stamp4(d.type));
    doc.add_value(kSlotChangeKey, d.change_key);
    doc.add_value(kSlotFileDate, Xapian::sortable_serialise(double(d.file_date)));
    doc.add_value(kSlotFileSize, Xapian::sortable_serialise(double(d.file_size / 1024)));

    Xapian::termpos pos = 0;
    std::size_t caption_chars = 0;
    bool has_text = false;
    if (d.has_caption) {
        metadata::IptcForEach(d.caption.stream, [&](int record, int dataset, std::string_view value) {
            if (record != 2 || dataset == 0) return true;
            const std::string text = metadata::IptcValueToUtf8(d.caption, value);
            const std::string prefix = DatasetPrefix(dataset);
            Xapian::termpos start = pos;
            for (const std::string& w : IndexWords(text)) {
                if (w.size() > kMaxWordBytes) continue;
                ++pos;
                const auto& [stem, sound] = impl_->Forms(w);
                // A word that is its own stem is found by its exact term:
                // a stem term beside it would only double the postings.
                const bool own_stem = stem == w;
                doc.add_posting(prefix + w, pos);
                if (!own_stem) doc.add_term(StemTerm(prefix, stem));
                if (!sound.empty()) doc.add_term(SoundTerm(prefix, sound));
                if (InPlainText(dataset)) {
                    doc.add_posting(w, pos);
                    if (!own_stem) doc.add_term(StemTerm("", stem));
                    if (!sound.empty()) doc.add_term(SoundTerm("", sound));
                }
            }
            if (pos == start) doc.add_boolean_term(prefix + "xnoword");
            pos += kValueGap;
            if (dataset == metadata::kIptcCaption) {
                caption_chars += metadata::IptcTextLength(d.caption, value);
                has_text = has_text || pos > start + kValueGap;
            }
            if (dataset == 55) {
                double date = 0;
                if (ParseNumber(std::string(value.substr(0, 8)), date))
                    doc.add_value(kSlotCaptionDate, Xapian::sortable_serialise(date));
            }
            return true;
        });
    }
    if (!has_text) doc.add_boolean_term("xnocap");
    else if (caption_chars < kSmallCaption) doc.add_boolean_term("xsmallcap");

    // File name, parent folder and every folder of the path below the volume.
    std::string_view rel(d.list_path);
    rel.remove_prefix(std::min<std::size_t>(2, rel.size()));
    std::size_t slash = rel.rfind('/');
    std::string_view name = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
    std::string_view folders = slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
    Xapian::termpos fpos = 0;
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

    std::string type = core::FileTypeText(d.type);
    for (const std::string& w : IndexWords(type)) doc.add_boolean_term("XFT:" + w);
    doc.add_boolean_term("XOL:online");
    if (d.pixel_width > 0 && d.pixel_height > 0) {
        doc.add_boolean_term(d.portrait ? "XFT:portrait" : "XFT:landscape");
        doc.add_value(kSlotPixelWidth, Xapian::sortable_serialise(d.pixel_width));
        doc.add_value(kSlotPixelHeight, Xapian::sortable_serialise(d.pixel_height));
        const double bytes = double(d.pixel_width) * d.pixel_height * std::max(1, d.components);
        doc.add_value(kSlotImageSize, Xapian::sortable_serialise(std::floor(bytes / 1024)));
        if (d.resolution_per_cm > 0) {
            doc.add_value(kSlotResolution, Xapian::sortable_serialise(d.resolution_per_cm));
            doc.add_value(kSlotWidthCm, Xapian::sortable_serialise(d.pixel_width / d.resolution_per_cm));
            doc.add_value(kSlotHeightCm, Xapian::sortable_serialise(d.pixel_height / d.resolution_per_cm));
        }
    }
    if (d.components == 1) doc.add_boolean_term("XIC:bw");
    if (d.components == 3) doc.add_boolean_term("XIC:rgb");
    if (d.components == 4) doc.add_boolean_term("XIC:cmyk");
    // A path the index does not hold yet is added straight away: replacing by
    // its unique term would look it up in the database first.
    if (is_new) impl_->db.add_document(doc);
    else impl_->db.replace_document(UniqueTerm(d.list_path), doc);
    impl_->changed = true;
}

void ArchiveIndex::Remove(const std::string& list_path) {
    impl_->db.delete_document(UniqueTerm(list_path));
    impl_->changed = true;
}

void ArchiveIndex::Remove(std::uint32_t id) {
    impl_->db.delete_document(id);
    impl_->changed = true;
}

bool ArchiveIndex::Commit(std::string* error) {
    try {
        // Metadata written unchanged would still make a new revision to sync.
        if (impl_->db.get_metadata(kLanguageKey) != impl_->language)
            impl_->db.set_metadata(kLanguageKey, impl_->language);
        if (impl_->changed) impl_->db.set_metadata(kGenerationKey, std::to_string(Generation() + 1));
        impl_->db.commit();
        impl_->language_changed = false;
        impl_->changed = false;
        return true;
    } catch (const Xapian::Error& e) {
        if (error) *error = e.get_description();
        return false;
    }
}

std::uint64_t ArchiveIndex::Generation() const { return ParseGeneration(impl_->db.get_metadata(kGenerationKey)); }

std::uint64_t ArchiveIndex::ListedGeneration() const { return ParseGeneration(impl_->db.get_metadata(kListedKey)); }

bool ArchiveIndex::SetListedGeneration(std::uint64_t generation, std::string* error) {
    try {
        impl_->db.set_metadata(kListedKey, std::to_string(generation));
        impl_->db.commit();
        return true;
    } catch (const Xapian::Error& e) {
        if (error) *error = e.get_description();
        return false;
    }
}

std::uint32_t ArchiveIndex::size() const { return impl_->db.get_doccount(); }

namespace {

IndexHit HitOf(const Xapian::Document& doc, Xapian::docid id) {
    IndexHit h;
    h.id = id;
    h.list_path = doc.get_value(kSlotPath);
    h.stamp = Read4(doc.get_value(kSlotStamp));
    h.type = Read4(doc.get_value(kSlotType));
    return h;
}

}  // namespace

std::vector<std::string> ArchiveIndex::PathsUnder(const std::string& prefix) const {
    std::vector<std::string> out;
    const std::string start = UniqueTerm(prefix);
    for (auto t = impl_->db.allterms_begin(start); t != impl_->db.allterms_end(start); ++t)
        out.push_back((*t).substr(1));
    return out;
}

std::vector<IndexHit> ArchiveIndex::All() const {
    std::vector<IndexHit> out;
    for (auto p = impl_->db.postlist_begin(""); p != impl_->db.postlist_end(""); ++p)
        out.push_back(HitOf(impl_->db.get_document(*p), *p));
    return out;
}

bool ArchiveIndex::Search(const QueryNode& query, const SearchOptions& options, std::vector<IndexHit>& hits,
                          std::string* error) const {
    hits.clear();
    try {
        Compiler compiler(impl_->db, options, impl_->stem);
        Xapian::Query q;
        if (!compiler.Compile(query, q)) {
            if (error) *error = compiler.error;
            return false;
        }
        Xapian::Enquire enquire(impl_->db);
        enquire.set_query(q);
        if (!options.natural) enquire.set_weighting_scheme(Xapian::BoolWeight());
        Xapian::MSet mset = enquire.get_mset(0, Xapian::doccount(options.max_hits));
        for (auto m = mset.begin(); m != mset.end(); ++m) hits.push_back(HitOf(m.get_document(), *m));
        return true;
    } catch (const Xapian::Error& e) {
        if (error) *error = e.get_description();
        return false;
    }
}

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
    tm.tm_mday = int(today % 100) + int(days);
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    if (::mktime(&tm) == std::time_t(-1)) return std::nullopt;
    return std::int64_t(tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

}  // namespace kavio::indexd
