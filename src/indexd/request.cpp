/*
 * Turns the bytes of a request file into a PreparedRequest. RequestKindOf picks the kind from the
 * file name's extension, and PrepareRequest parses the fixed-size record of that kind, bounds
 * every field and builds the query tree. ErrorAnswer encodes an error code as a hit-file header.
 * Failures never throw; they come back as the error code and text inside the PreparedRequest,
 * which the caller must check before using the query.
 */
#include "indexd/request.h"

#include "search/index_list.h"
#include "search/search_criteria.h"

namespace kavio::indexd {
namespace {

// Takes r by value so the fields already filled stay in the returned answer next to the code.
PreparedRequest Fail(PreparedRequest r, std::int32_t code, std::string text) {
    r.error = code;
    r.error_text = std::move(text);
    return r;
}

// An empty name means no list was given.
bool CheckListName(const std::string& name) { return name.empty() || PlainFileName(name); }

}  // namespace

RequestKind RequestKindOf(std::string_view name, std::string* base) {
    // Names of four bytes or fewer are refused, so the base name is never empty. The extension
    // must be upper case, so "A.qry" gives kNone.
    if (name.size() <= 4 || !PlainFileName(name)) return RequestKind::kNone;
    std::string_view ext = name.substr(name.size() - 4);
    RequestKind kind = ext == ".QRY" ? RequestKind::kQuery : ext == ".REQ" ? RequestKind::kQuick : RequestKind::kNone;
    if (kind != RequestKind::kNone && base) *base = std::string(name.substr(0, name.size() - 4));
    return kind;
}

bool PlainFileName(std::string_view name) {
    // Only '/' counts as a separator here, and bytes from 0x80 up are allowed, so UTF-8 names
    // pass.
    if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
    for (char ch : name)
        if (ch == '/' || static_cast<unsigned char>(ch) < 0x20) return false;
    return true;
}

PreparedRequest PrepareRequest(RequestKind kind, std::string_view bytes) {
    PreparedRequest r;
    r.kind = kind;
    if (kind == RequestKind::kQuery) {
        if (bytes.size() != search::QueryRequest::kSize)
            return Fail(r, kAnswerBadRequest, "a query request has 3100 bytes");
        search::QueryRequest q = search::QueryRequest::Parse(bytes);
        if (q.version != search::QueryRequest::kVersion) return Fail(r, kAnswerBadRequest, "unknown request version");
        if (q.order < 1 || q.order > 3) return Fail(r, kAnswerBadRequest, "unknown result order");
        r.order = q.order;
        r.stemming = (q.options & search::kOptionStemming) != 0;
        r.phonetic = (q.options & search::kOptionPhonic) != 0;
        r.synonyms = (q.options & search::kOptionSynonyms) != 0;
        // Out-of-range fuzziness and hit limits fall back to defaults instead of failing the
        // request; a max_hits of 0 or 200000 becomes 10000.
        r.fuzziness = q.fuzziness >= 0 && q.fuzziness <= 3 ? q.fuzziness : 0;
        r.max_hits = q.max_hits > 0 && q.max_hits <= 100000 ? std::size_t(q.max_hits) : 10000;
        // A within list is taken when the mode bit is set, or when a name was given even without
        // the bit.
        if ((q.mode & search::QueryRequest::kModeWithin) || !q.within_list.empty()) r.within = q.within_list;
        if (q.mode & search::QueryRequest::kModeAdd) r.add = q.add_list;
        if (!CheckListName(r.within) || !CheckListName(r.add))
            return Fail(r, kAnswerBadList, "a list name is not a plain file name");
        // Order 3 takes the text as natural-language words, so it is never parsed as the query
        // language and cannot fail here.
        if (q.order == 3) {
            r.natural = true;
            r.natural_words = NaturalWords(q.query);
            return r;
        }
        std::string error;
        if (!ParseQuery(q.query, r.query, &error)) return Fail(r, kAnswerBadQuery, error);
        return r;
    }
    if (kind == RequestKind::kQuick) {
        if (bytes.size() != search::QuickRequest::kSize)
            return Fail(r, kAnswerBadRequest, "a quick request has 856 bytes");
        search::QuickRequest q = search::QuickRequest::Parse(bytes);
        r.order = search::RequestOrderFor(q.sort_order);
        // The limit is given in thousands: 5 gives 5000, while 0 or anything above 100 gives 2000.
        r.max_hits = q.max_hits_k > 0 && q.max_hits_k <= 100 ? std::size_t(q.max_hits_k) * 1000 : 2000;
        if (q.within) r.within = q.within_list;
        if (q.add) r.add = q.add_list;
        if (!CheckListName(r.within) || !CheckListName(r.add))
            return Fail(r, kAnswerBadList, "a list name is not a plain file name");
        static constexpr int kAges[] = {0, 1, 7, 30};
        // Age codes 0 to 3 map to 0, 1, 7 and 30 days; any higher code gives 0.
        r.age_days = q.age < 4 ? kAges[q.age] : 0;
        // Every word of the text as a word start, all of them required; with
        // the path bit the file name and folders count as text too.
        bool first = true;
        for (const std::string& w : NaturalWords(q.text)) {
            QueryNode text;
            text.words = {w};
            text.prefix = true;
            QueryNode term = text;
            // With the path bit, the loop wraps the word twice, so "x" becomes OR(OR(x, FQYFN x),
            // FQYFP x).
            if (q.field_bits & search::QuickSearchText::kFieldPath) {
                for (const char* field : {"FQYFN", "FQYFP"}) {
                    QueryNode alt = text;
                    alt.field = field;
                    QueryNode either;
                    either.kind = NodeKind::kOr;
                    either.children = {std::move(term), std::move(alt)};
                    term = std::move(either);
                }
            }
            // Words are joined left to right, so "a b c" becomes AND(AND(a, b), c).
            if (first) {
                r.query = std::move(term);
                first = false;
            } else {
                QueryNode both;
                both.kind = NodeKind::kAnd;
                both.children = {std::move(r.query), std::move(term)};
                r.query = std::move(both);
            }
        }
        // first is still true only when the text held no non-operator word.
        if (first) return Fail(r, kAnswerBadQuery, "the quick request has no words");
        return r;
    }
    return Fail(r, kAnswerBadRequest, "not a request");
}

// The header is zero-filled and the code goes into its first four bytes, least significant byte
// first, so kAnswerBadQuery (-2) is written as FE FF FF FF.
std::string ErrorAnswer(std::int32_t code) {
    std::string out(search::kListHeaderSize, '\0');
    for (int i = 0; i < 4; ++i) out[std::size_t(i)] = char((std::uint32_t(code) >> (8 * i)) & 0xFF);
    return out;
}

}  // namespace kavio::indexd
