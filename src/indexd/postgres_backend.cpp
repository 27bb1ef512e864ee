/*
 * Implements the index backend on PostgreSQL through libpq. A document is a row of kavio_documents
 * with a tsvector of its terms and one numeric column per NumberField, and every lexeme Put writes
 * is also added to kavio_vocabulary for prefix, pattern and fuzzy expansion. Put, Remove and
 * SetMetadata go through Change, which opens one transaction lazily and keeps only the first
 * failure; Commit then commits, or rolls back and reports that failure. Searches compile a
 * PlanNode tree into a WHERE clause, and text-only subtrees become one tsquery against the GIN
 * index. Values travel as parameters, paths as bytea, and results holding ids or paths come back
 * in binary format.
 */
#include "indexd/postgres_backend.h"

#include "indexd/archive_index.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

namespace kavio::indexd {
namespace {

// tsvector positions end here, and a lexeme keeps at most 256 of them.
constexpr std::uint32_t kMaxPosition = 16383;
constexpr std::size_t kMaxPositions = 256;
// W/n wider than this is asked as "both words in the picture": the phrase
// operator needs one alternative per distance.
constexpr std::uint32_t kMaxNearDistance = 64;
// Vocabulary rows fetched per round trip.
constexpr int kTermPage = 1000;

// Column names indexed by NumberField value. Put, Where and the table definition in kSchema use
// the same names in the same order.
const char* const kNumberColumns[kNumberFields] = {"file_date",  "caption_date", "file_size",
                                                   "image_size", "width_cm",     "height_cm",
                                                   "resolution", "pixel_width",  "pixel_height"};

// Setup runs these in order on every open. Each statement creates only what is missing, so an
// existing database keeps its data. The extensions must exist before the trigram index is built
// and before ForEachCandidate calls levenshtein_less_equal.
const char* const kSchema[] = {
    // "already exists, skipping" on every start is no news.
    "SET client_min_messages = warning",
    "CREATE EXTENSION IF NOT EXISTS pg_trgm",
    "CREATE EXTENSION IF NOT EXISTS fuzzystrmatch",
    // Paths are bytes as the file system has them, not text in the database's encoding.
    "CREATE TABLE IF NOT EXISTS kavio_documents ("
    " id serial PRIMARY KEY, path bytea NOT NULL UNIQUE, stamp bigint NOT NULL, type bigint NOT NULL,"
    " change_key text NOT NULL, file_date double precision, caption_date double precision,"
    " file_size double precision, image_size double precision, width_cm double precision,"
    " height_cm double precision, resolution double precision, pixel_width double precision,"
    " pixel_height double precision, terms tsvector NOT NULL)",
    "CREATE INDEX IF NOT EXISTS kavio_documents_terms ON kavio_documents USING gin (terms)",
    // Byte order, as the query compiler walks prefixes and ranges.
    "CREATE TABLE IF NOT EXISTS kavio_vocabulary (term text COLLATE \"C\" PRIMARY KEY)",
    "CREATE INDEX IF NOT EXISTS kavio_vocabulary_trigrams ON kavio_vocabulary USING gin (term gin_trgm_ops)",
    "CREATE TABLE IF NOT EXISTS kavio_metadata (key text PRIMARY KEY, value text NOT NULL)",
};

// A lexeme as tsvector and tsquery input take it: quoted, quotes doubled and
// backslashes escaped.
void AppendLexeme(std::string& out, const std::string& term) {
    // Example: it's becomes 'it''s', and a\b becomes 'a\\b'.
    out += '\'';
    for (char c : term) {
        if (c == '\'' || c == '\\') out += c == '\'' ? '\'' : '\\';
        out += c;
    }
    out += '\'';
}

// %.17g prints enough digits for the database to read back the same double, which is sent as text
// and cast to float8. Example: 0.1 goes out as 0.10000000000000001.
std::string Number(double v) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.17g", v);
    return buffer;
}

// Decodes an integer column of a binary-format result, which libpq delivers in network byte order.
// Example: the bytes 00 00 01 02 give 258.
std::uint32_t BigEndian(const char* p, int size) {
    std::uint64_t v = 0;
    for (int i = 0; i < size; ++i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return std::uint32_t(v);
}

// A statement's parameters; null ones are SQL NULL, binary ones are bytea.
struct Params {
    // Parallel vectors with one entry per parameter; entry i is $i+1 in the SQL text.
    std::vector<std::string> values;
    std::vector<bool> null, binary;
    // Returns the new parameter's 1-based number, ready to follow a $ in the SQL.
    int Add(std::string v, bool is_binary = false) {
        values.push_back(std::move(v));
        null.push_back(false);
        binary.push_back(is_binary);
        return int(values.size());
    }
    // Adds an empty string whose null flag makes Query pass a null pointer, which libpq sends as
    // SQL NULL.
    int AddNull() {
        Add(std::string());
        null.back() = true;
        return int(values.size());
    }
    // Example: as the third parameter with the cast ::int, this yields $3::int.
    std::string Ref(std::string v, const char* cast = "") { return "$" + std::to_string(Add(std::move(v))) + cast; }
};

// Owns one PGresult and clears it on destruction. A null result counts as failed, so a lost
// connection reads as an error, not a crash in Ok.
class Result {
public:
    explicit Result(PGresult* r = nullptr) : r_(r) {}
    ~Result() { PQclear(r_); }
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    PGresult* get() const { return r_; }
    bool Ok() const {
        const ExecStatusType s = r_ ? PQresultStatus(r_) : PGRES_FATAL_ERROR;
        return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
    }
    int rows() const { return PQntuples(r_); }
    std::string Text(int row, int col) const {
        return std::string(PQgetvalue(r_, row, col), std::size_t(PQgetlength(r_, row, col)));
    }
    const char* Raw(int row, int col) const { return PQgetvalue(r_, row, col); }
    int Length(int row, int col) const { return PQgetlength(r_, row, col); }

private:
    PGresult* r_;
};

// The terms of one document as a tsvector literal.
class Sink final : public DocumentSink {
public:
    // Positions above kMaxPosition are clamped rather than dropped. Once a term holds
    // kMaxPositions entries, further positions are ignored.
    void Posting(const std::string& term, std::uint32_t position) override {
        std::vector<std::uint32_t>& at = terms_[term];
        if (at.size() < kMaxPositions) at.push_back(std::min(position, kMaxPosition));
    }
    // Term and Boolean add a term without positions. try_emplace leaves a term that is already
    // present with its positions, and later postings still append to it.
    void Term(const std::string& term) override { terms_.try_emplace(term); }
    void Boolean(const std::string& term) override { terms_.try_emplace(term); }
    void Number(NumberField field, double value) override { numbers_[int(field)] = value; }

    // Terms come out in std::map byte order, each with its positions in arrival order. Example:
    // cat at 3 and 7 plus dog with none give 'cat':3,7 'dog'.
    std::string Vector() const {
        std::string out;
        for (const auto& [term, positions] : terms_) {
            if (!out.empty()) out += ' ';
            AppendLexeme(out, term);
            for (std::size_t i = 0; i < positions.size(); ++i) {
                out += i == 0 ? ':' : ',';
                out += std::to_string(positions[i]);
            }
        }
        return out;
    }
    const std::map<int, double>& numbers() const { return numbers_; }

private:
    std::map<std::string, std::vector<std::uint32_t>> terms_;
    std::map<int, double> numbers_;
};

// True when the subtree has only terms, phrase, near and boolean nodes, each with something in it,
// so TsQuery can express it whole. Any other kind, such as a range or kAll, makes Where compose
// SQL instead.
bool PureText(const PlanNode& n) {
    using K = PlanNode::Kind;
    switch (n.kind) {
        case K::kTerms: return !n.terms.empty();
        case K::kPhrase:
        case K::kNear:
        case K::kAnd:
        case K::kOr:
        case K::kAndNot:
            return !n.children.empty() &&
                   std::all_of(n.children.begin(), n.children.end(), [](const PlanNode& c) { return PureText(c); });
        default: return false;
    }
}

// Example: the parts a and b with " & " give (a & b).
std::string Join(const std::vector<std::string>& parts, const char* op) {
    std::string out = "(";
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? op : "") + parts[i];
    return out + ")";
}

// A text-only plan as one tsquery, so the GIN index answers it in one pass.
std::string TsQuery(const PlanNode& n) {
    using K = PlanNode::Kind;
    std::vector<std::string> parts;
    // A terms node matches any one of its alternatives, so they are joined with |.
    if (n.kind == K::kTerms) {
        for (const std::string& t : n.terms) {
            parts.emplace_back();
            AppendLexeme(parts.back(), t);
        }
        return Join(parts, " | ");
    }
    for (const PlanNode& c : n.children) parts.push_back(TsQuery(c));
    switch (n.kind) {
        // <-> requires the children at adjacent positions, in the given order.
        case K::kPhrase: return Join(parts, " <-> ");
        case K::kAnd: return Join(parts, " & ");
        case K::kOr: return Join(parts, " | ");
        // Only the first two children are used.
        case K::kAndNot: return "(" + parts[0] + " & !" + parts[1] + ")";
        case K::kNear: {
            // Every pair of neighbours within the distance, in either order.
            const std::uint32_t distance = n.window + 1 - std::uint32_t(parts.size());
            std::vector<std::string> pairs;
            for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
                if (distance > kMaxNearDistance) {
                    pairs.push_back("(" + parts[i] + " & " + parts[i + 1] + ")");
                    continue;
                }
                std::vector<std::string> either;
                for (std::uint32_t d = 1; d <= distance; ++d) {
                    const std::string op = " <" + std::to_string(d) + "> ";
                    either.push_back(parts[i] + op + parts[i + 1]);
                    either.push_back(parts[i + 1] + op + parts[i]);
                }
                pairs.push_back(Join(either, " | "));
            }
            return Join(pairs, " & ");
        }
        default: return "''";
    }
}

// Builds the SQL condition and appends each value to params as it is written, so the $ numbers
// match their place in the text. A pure-text subtree becomes a single tsquery parameter. Mixed
// trees split into SQL AND, OR and AND NOT, with their text parts still answered by the index.
// Kinds not handled here, such as a phrase containing a range, match nothing.
std::string Where(const PlanNode& n, Params& params) {
    using K = PlanNode::Kind;
    if (PureText(n)) return "(terms @@ " + params.Ref(TsQuery(n), "::tsquery") + ")";
    std::vector<std::string> parts;
    switch (n.kind) {
        case K::kAll: return "TRUE";
        case K::kRange:
            // A picture without the value is outside every range, also under NOT.
            return std::string("COALESCE(") + kNumberColumns[int(n.field)] + " BETWEEN " +
                   params.Ref(Number(n.low), "::float8") + " AND " + params.Ref(Number(n.high), "::float8") +
                   ", FALSE)";
        case K::kAnd:
        case K::kOr:
            for (const PlanNode& c : n.children) parts.push_back(Where(c, params));
            return Join(parts, n.kind == K::kAnd ? " AND " : " OR ");
        // Only the first two children are used, as in TsQuery.
        case K::kAndNot: return "(" + Where(n.children[0], params) + " AND NOT " + Where(n.children[1], params) + ")";
        default: return "FALSE";
    }
}

class PostgresBackend final : public IndexBackend {
public:
    // Takes ownership of conn. The destructor rolls back any open transaction, so changes that
    // were not committed are lost.
    explicit PostgresBackend(PGconn* conn) : conn_(conn) {}
    ~PostgresBackend() override {
        if (in_transaction_) Exec("ROLLBACK");
        PQfinish(conn_);
    }

    bool Setup(std::string* error) {
        for (const char* statement : kSchema)
            if (Result r(PQexec(conn_, statement)); !r.Ok()) return Fail(error);
        return true;
    }

    // An absent key and a failed query both read as the empty string.
    std::string Metadata(const std::string& key) const override {
        Params p;
        Result r(Query("SELECT value FROM kavio_metadata WHERE key = " + p.Ref(key), p));
        return r.Ok() && r.rows() == 1 ? r.Text(0, 0) : std::string();
    }
    void SetMetadata(const std::string& key, const std::string& value) override {
        // An unchanged value is not written, so no transaction is opened just for it.
        if (Metadata(key) == value) return;
        Params p;
        Change("INSERT INTO kavio_metadata (key, value) VALUES (" + p.Ref(key) + ", " + p.Ref(value) +
                   ") ON CONFLICT (key) DO UPDATE SET value = EXCLUDED.value",
               p);
    }

    // A failed count reads as 0.
    std::uint32_t size() const override {
        Result r(PQexec(conn_, "SELECT count(*) FROM kavio_documents"));
        return r.Ok() && r.rows() == 1 ? std::uint32_t(std::strtoul(r.Raw(0, 0), nullptr, 10)) : 0;
    }

    // The path goes as a binary parameter, so it is matched as bytea byte for byte, whatever the
    // database's encoding.
    std::optional<std::string> ChangeKey(const std::string& list_path) const override {
        Params p;
        const int path = p.Add(list_path, true);
        Result r(Query("SELECT change_key FROM kavio_documents WHERE path = $" + std::to_string(path), p));
        if (!r.Ok() || r.rows() != 1) return std::nullopt;
        return r.Text(0, 0);
    }

    // The result is binary: the id is a 4-byte integer decoded by BigEndian, and the path and key
    // are passed as raw bytes. A failed query visits nothing.
    void ForEachKey(
        const std::function<void(std::string_view, std::string_view, std::uint32_t)>& visit) const override {
        Params p;
        Result r(Query("SELECT id, path, change_key FROM kavio_documents ORDER BY id", p, true));
        if (!r.Ok()) return;
        for (int i = 0; i < r.rows(); ++i)
            visit(std::string_view(r.Raw(i, 1), std::size_t(r.Length(i, 1))),
                  std::string_view(r.Raw(i, 2), std::size_t(r.Length(i, 2))), BigEndian(r.Raw(i, 0), 4));
    }

    // Upserts one document row and adds its lexemes to the vocabulary in one statement; the
    // unnamed bool is ignored. Every number column is written, as NULL when the sink got no value,
    // so an update also clears values the document no longer has.
    void Put(const DocumentHead& head, bool, const std::function<void(DocumentSink&)>& build) override {
        Sink sink;
        build(sink);
        Params p;
        std::string columns = "path, stamp, type, change_key", values, update;
        values = "$" + std::to_string(p.Add(head.list_path, true)) + ", " + p.Ref(std::to_string(head.stamp)) +
                 "::bigint, " + p.Ref(std::to_string(head.type)) + "::bigint, " + p.Ref(head.change_key);
        update = "stamp = EXCLUDED.stamp, type = EXCLUDED.type, change_key = EXCLUDED.change_key";
        for (int f = 0; f < kNumberFields; ++f) {
            auto v = sink.numbers().find(f);
            columns += std::string(", ") + kNumberColumns[f];
            // Parameters are numbered as they are added, so the values text must be built in the
            // same order as columns.
            values +=
                ", $" + std::to_string(v == sink.numbers().end() ? p.AddNull() : p.Add(Number(v->second))) + "::float8";
            update += std::string(", ") + kNumberColumns[f] + " = EXCLUDED." + kNumberColumns[f];
        }
        columns += ", terms";
        values += ", " + p.Ref(sink.Vector(), "::tsvector");
        update += ", terms = EXCLUDED.terms";
        // The document and the words new to the vocabulary in one round trip.
        Change("WITH d AS (INSERT INTO kavio_documents (" + columns + ") VALUES (" + values +
                   ") ON CONFLICT (path) DO UPDATE SET " + update +
                   " RETURNING terms) INSERT INTO kavio_vocabulary (term) SELECT lexeme FROM d, unnest(d.terms)"
                   " ON CONFLICT DO NOTHING",
               p);
    }

    // Like every change, this is queued in the open transaction and takes effect only on Commit.
    void Remove(const std::string& list_path) override {
        Params p;
        const int path = p.Add(list_path, true);
        Change("DELETE FROM kavio_documents WHERE path = $" + std::to_string(path), p);
    }
    void Remove(std::uint32_t id) override {
        Params p;
        Change("DELETE FROM kavio_documents WHERE id = " + p.Ref(std::to_string(id), "::int"), p);
    }

    // Ends the transaction that Change opened. With no change since the last Commit, nothing is
    // sent and the result is true.
    bool Commit(std::string* error) override {
        if (!failure_.empty()) {
            // Nothing of a transaction with a failed statement is kept.
            if (in_transaction_) Exec("ROLLBACK");
            in_transaction_ = false;
            if (error) *error = failure_;
            failure_.clear();
            return false;
        }
        if (!in_transaction_) return true;
        // The flag is cleared before COMMIT is sent, whatever its outcome, so the destructor never
        // rolls back an ended transaction.
        in_transaction_ = false;
        Result r(PQexec(conn_, "COMMIT"));
        return r.Ok() || Fail(error);
    }

    // Compares the first prefix.size() bytes of each bytea path with the prefix, so the test is
    // byte-wise. Example: /a/ matches /a/b.jpg but not /ab. An empty prefix matches every path.
    std::vector<std::string> PathsUnder(const std::string& prefix) const override {
        Params p;
        const int at = p.Add(prefix, true);
        Result r(Query("SELECT path FROM kavio_documents WHERE substr(path, 1, " +
                           p.Ref(std::to_string(prefix.size())) + "::int) = $" + std::to_string(at) + " ORDER BY path",
                       p, true));
        std::vector<std::string> out;
        if (r.Ok())
            for (int i = 0; i < r.rows(); ++i) out.emplace_back(r.Raw(i, 0), std::size_t(r.Length(i, 0)));
        return out;
    }

    std::vector<IndexHit> All() const override {
        std::vector<IndexHit> out;
        Params p;
        Result r(Query("SELECT id, path, stamp, type FROM kavio_documents ORDER BY id", p, true));
        if (r.Ok()) Hits(r, out);
        return out;
    }

    // Walks the vocabulary in byte order with keyset paging: the first page starts at from
    // inclusive, and later pages start after the last term seen. A false from visit stops the
    // walk, a short page ends it, and a failed query ends it silently. Example: 2500 terms arrive
    // as pages of 1000, 1000 and 500.
    void ForEachTerm(const std::string& from, const std::function<bool(const std::string&)>& visit) const override {
        std::string after = from;
        bool first = true;
        for (;;) {
            Params p;
            Result r(Query(std::string("SELECT term FROM kavio_vocabulary WHERE term ") + (first ? ">=" : ">") + " " +
                               p.Ref(after) + " ORDER BY term LIMIT " + std::to_string(kTermPage),
                           p));
            if (!r.Ok()) return;
            for (int i = 0; i < r.rows(); ++i)
                if (!visit(r.Text(i, 0))) return;
            if (r.rows() < kTermPage) return;
            after = r.Text(r.rows() - 1, 0);
            first = false;
        }
    }

    // Patterns through the trigram index (LIKE), fuzziness through
    // fuzzystrmatch's bounded Levenshtein distance, both counted in characters
    // as the compiler counts them.
    bool ForEachCandidate(const std::string& prefix, const std::string& head, const TermFilter& filter,
                          const std::function<bool(const std::string&)>& visit) const override {
        // Both bounds narrow the scan of the C-collated key to terms beginning with start. The
        // Levenshtein or LIKE condition below then decides each term.
        const std::string start = prefix + head;
        Params p;
        std::string sql = "SELECT term FROM kavio_vocabulary WHERE term >= " + p.Ref(start) + " AND term < " +
                          p.Ref(start + "\xF4\x8F\xBF\xBF");
        // Unprefixed words never start with an upper-case letter; every prefix does.
        if (prefix.empty()) sql += " AND (term < 'A' OR term >= 'a')";
        if (filter.fuzzy) {
            // substr skips the prefix, so only the word part is compared with filter.word. The
            // distance the function returns is compared with the same bound it was given.
            sql += " AND levenshtein_less_equal(substr(term, " + p.Ref(std::to_string(prefix.size() + 1), "::int") +
                   "), " + p.Ref(filter.word) + ", " + p.Ref(std::to_string(filter.distance), "::int") +
                   ") <= " + p.Ref(std::to_string(filter.distance), "::int");
        } else {
            std::string like;
            for (const std::string* part : {&prefix, &filter.word})
                for (char c : *part) {
                    if (part == &filter.word && (c == '*' || c == '?')) {
                        like += c == '*' ? '%' : '_';
                        continue;
                    }
                    if (c == '%' || c == '_' || c == '\\') like += '\\';
                    like += c;
                }
            sql += " AND term LIKE " + p.Ref(like);
        }
        sql += " ORDER BY term LIMIT " + std::to_string(2 * kMaxExpansion);
        Result r(Query(sql, p));
        // Only a failed query gives false; an early stop by visit still counts as success.
        if (!r.Ok()) return false;
        for (int i = 0; i < r.rows(); ++i)
            if (!visit(r.Text(i, 0))) break;
        return true;
    }

    // Fetches up to max_hits matching documents in id order. When ranking is asked for and the
    // plan is pure text, they come best first by ts_rank, with ties in id order; ranked plans that
    // are not pure text fall back to id order. The ranking tsquery is a second parameter with the
    // same text as the one in WHERE.
    bool Run(const PlanNode& plan, bool ranked, std::size_t max_hits, std::vector<IndexHit>& hits,
             std::string* error) const override {
        hits.clear();
        Params p;
        const std::string where = Where(plan, p);
        std::string order = "id";
        if (ranked && PureText(plan)) order = "ts_rank(terms, " + p.Ref(TsQuery(plan), "::tsquery") + ") DESC, id";
        Result r(Query("SELECT id, path, stamp, type FROM kavio_documents WHERE " + where + " ORDER BY " + order +
                           " LIMIT " + std::to_string(max_hits),
                       p, true));
        if (!r.Ok()) return Fail(error);
        Hits(r, hits);
        return true;
    }

private:
    // Reads libpq's latest error text for the connection, so it must be called before another
    // statement replaces it.
    bool Fail(std::string* error) const {
        if (error) *error = PQerrorMessage(conn_);
        return false;
    }
    // The result is discarded; a failing ROLLBACK here is ignored.
    void Exec(const char* sql) { Result r(PQexec(conn_, sql)); }

    // No type OIDs are passed, so the server infers each parameter's type from the statement and
    // its casts. binary_result asks for every column in binary format, which BigEndian and the raw
    // readers decode. The pointers refer into p, which outlives the call.
    PGresult* Query(const std::string& sql, const Params& p, bool binary_result = false) const {
        std::vector<const char*> values;
        std::vector<int> lengths, formats;
        for (std::size_t i = 0; i < p.values.size(); ++i) {
            values.push_back(p.null[i] ? nullptr : p.values[i].data());
            lengths.push_back(int(p.values[i].size()));
            formats.push_back(p.binary[i] ? 1 : 0);
        }
        return PQexecParams(conn_, sql.c_str(), int(values.size()), nullptr, values.data(), lengths.data(),
                            formats.data(), binary_result ? 1 : 0);
    }

    // A statement of the open transaction; the first failure is kept for Commit.
    void Change(const std::string& sql, const Params& p) {
        // After a failure, every later change is dropped until Commit reports it and rolls back.
        if (!failure_.empty()) return;
        if (!in_transaction_) {
            Result begin(PQexec(conn_, "BEGIN"));
            if (!begin.Ok()) {
                failure_ = PQerrorMessage(conn_);
                return;
            }
            in_transaction_ = true;
        }
        Result r(Query(sql, p));
        if (!r.Ok()) failure_ = PQerrorMessage(conn_);
    }

    // Decodes binary columns: the id as a 4-byte integer, the path as raw bytes, and the stamp and
    // type as 8-byte integers passed to BigEndian.
    static void Hits(const Result& r, std::vector<IndexHit>& out) {
        for (int i = 0; i < r.rows(); ++i) {
            IndexHit h;
            h.id = BigEndian(r.Raw(i, 0), 4);
            h.list_path.assign(r.Raw(i, 1), std::size_t(r.Length(i, 1)));
            h.stamp = BigEndian(r.Raw(i, 2), 8);
            h.type = BigEndian(r.Raw(i, 3), 8);
            out.push_back(std::move(h));
        }
    }

    PGconn* conn_;
    // True between the BEGIN that Change issues and the next Commit or destruction.
    bool in_transaction_ = false;
    // The first error message in the open transaction; empty while everything has succeeded.
    std::string failure_;
};

}  // namespace

// conninfo is a libpq connection string. On failure this returns null and sets error when one is
// given. PQconnectdb gives null only when memory runs out, and PQfinish accepts null. Setup
// creates any missing schema, so a new database is ready after open, and a Setup failure destroys
// the engine, which closes the connection.
std::unique_ptr<IndexBackend> OpenPostgresBackend(const std::string& conninfo, std::string* error) {
    PGconn* conn = PQconnectdb(conninfo.c_str());
    if (!conn || PQstatus(conn) != CONNECTION_OK) {
        if (error) *error = conn ? PQerrorMessage(conn) : "out of memory";
        PQfinish(conn);
        return nullptr;
    }
    auto engine = std::make_unique<PostgresBackend>(conn);
    if (!engine->Setup(error)) return nullptr;
    return engine;
}

}  // namespace kavio::indexd
