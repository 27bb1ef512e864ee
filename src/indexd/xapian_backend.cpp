/*
 * Implements IndexBackend on a Xapian database kept in a folder. Each document is keyed by the
 * boolean term "Q" plus its list path, which Put, ChangeKey and Remove use to find it. It carries
 * the path, stamp, type and change key in fixed value slots, and the indexer adds terms, postings
 * and numbers through a Sink wrapping the document being built. Queries arrive as PlanNode trees
 * that ToQuery maps recursively onto Xapian queries, and Run returns at most max_hits hits. Commit
 * writes pending changes and reports Xapian errors as text.
 */
#include "indexd/xapian_backend.h"

#include <xapian.h>

namespace kavio::indexd {
namespace {

// Number fields sit at slot 10 and above, so they never collide with the four document slots.
enum Slot : Xapian::valueno {
    kSlotPath = 0,
    kSlotStamp = 1,
    kSlotType = 2,
    kSlotChangeKey = 3,
    kSlotFirstNumber = 10,  // NumberField n is kept in slot 10 + n
};

// One boolean term per document lets each lookup by path go through that term's posting list.
std::string UniqueTerm(const std::string& list_path) { return "Q" + list_path; }

// The value is stored little-endian in four bytes. Read4 reverses this and reads a missing or
// short value with zeros in the high bytes, so an absent slot gives 0.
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

IndexHit HitOf(const Xapian::Document& doc, Xapian::docid id) {
    IndexHit h;
    h.id = id;
    h.list_path = doc.get_value(kSlotPath);
    h.stamp = Read4(doc.get_value(kSlotStamp));
    h.type = Read4(doc.get_value(kSlotType));
    return h;
}

class Sink final : public DocumentSink {
public:
    explicit Sink(Xapian::Document& doc) : doc_(doc) {}
    // Postings carry word positions, which phrase and near queries need; Term adds a word without
    // a position, and Boolean adds a term that adds no weight.
    void Posting(const std::string& term, std::uint32_t position) override { doc_.add_posting(term, position); }
    void Term(const std::string& term) override { doc_.add_term(term); }
    void Boolean(const std::string& term) override { doc_.add_boolean_term(term); }
    void Number(NumberField field, double value) override {
        // sortable_serialise keeps byte order equal to numeric order, which the value range query
        // in ToQuery relies on.
        doc_.add_value(kSlotFirstNumber + Xapian::valueno(field), Xapian::sortable_serialise(value));
    }

private:
    Xapian::Document& doc_;
};

// Leaf kinds return at once; the other kinds first convert their children in order.
Xapian::Query ToQuery(const PlanNode& n) {
    using K = PlanNode::Kind;
    switch (n.kind) {
        case K::kNothing: return Xapian::Query::MatchNothing;
        case K::kAll: return Xapian::Query::MatchAll;
        case K::kTerms:
            // Several terms are alternatives, and any one of them matches.
            if (n.terms.size() == 1) return Xapian::Query(n.terms[0]);
            return Xapian::Query(Xapian::Query::OP_OR, n.terms.begin(), n.terms.end());
        case K::kRange:
            return Xapian::Query(Xapian::Query::OP_VALUE_RANGE, kSlotFirstNumber + Xapian::valueno(n.field),
                                 Xapian::sortable_serialise(n.low), Xapian::sortable_serialise(n.high));
        default: break;
    }
    std::vector<Xapian::Query> parts;
    for (const PlanNode& c : n.children) parts.push_back(ToQuery(c));
    switch (n.kind) {
        case K::kPhrase:
            // The window equals the number of parts, so the words must appear next to each other
            // and in order.
            return Xapian::Query(Xapian::Query::OP_PHRASE, parts.begin(), parts.end(), Xapian::termcount(parts.size()));
        // OP_NEAR lets the parts appear in any order within n.window positions.
        case K::kNear: return Xapian::Query(Xapian::Query::OP_NEAR, parts.begin(), parts.end(), n.window);
        case K::kAnd: return Xapian::Query(Xapian::Query::OP_AND, parts.begin(), parts.end());
        case K::kOr: return Xapian::Query(Xapian::Query::OP_OR, parts.begin(), parts.end());
        case K::kAndNot: return Xapian::Query(Xapian::Query::OP_AND_NOT, parts.begin(), parts.end());
        default: return Xapian::Query::MatchNothing;
    }
}

class XapianBackend final : public IndexBackend {
public:
    explicit XapianBackend(Xapian::WritableDatabase db) : db_(std::move(db)) {}

    std::string Metadata(const std::string& key) const override { return db_.get_metadata(key); }
    void SetMetadata(const std::string& key, const std::string& value) override {
        // Metadata written unchanged would still make a new revision to sync.
        if (db_.get_metadata(key) != value) db_.set_metadata(key, value);
    }
    std::uint32_t size() const override { return db_.get_doccount(); }

    // A path's unique term is found on at most one document, so the first posting is the one
    // wanted.
    std::optional<std::string> ChangeKey(const std::string& list_path) const override {
        const std::string term = UniqueTerm(list_path);
        Xapian::PostingIterator p = db_.postlist_begin(term);
        if (p == db_.postlist_end(term)) return std::nullopt;
        return db_.get_document(*p).get_value(kSlotChangeKey);
    }

    // Both value streams run in ascending docid order. The key stream is skipped forward to each
    // path's docid, and a document without a change key is visited with an empty view.
    void ForEachKey(
        const std::function<void(std::string_view, std::string_view, std::uint32_t)>& visit) const override {
        auto paths = db_.valuestream_begin(kSlotPath);
        auto keys = db_.valuestream_begin(kSlotChangeKey);
        const auto end = db_.valuestream_end(kSlotPath);
        const auto keys_end = db_.valuestream_end(kSlotChangeKey);
        for (; paths != end; ++paths) {
            if (keys != keys_end && keys.get_docid() < paths.get_docid()) keys.skip_to(paths.get_docid());
            const bool has_key = keys != keys_end && keys.get_docid() == paths.get_docid();
            visit(*paths, has_key ? std::string_view(*keys) : std::string_view(), paths.get_docid());
        }
    }

    // The head's fields go into the unique term and the first value slots before build adds the
    // content.
    void Put(const DocumentHead& head, bool is_new, const std::function<void(DocumentSink&)>& build) override {
        Xapian::Document doc;
        doc.set_data(head.list_path);
        doc.add_boolean_term(UniqueTerm(head.list_path));
        doc.add_value(kSlotPath, head.list_path);
        doc.add_value(kSlotStamp, Stamp4(head.stamp));
        doc.add_value(kSlotType, Stamp4(head.type));
        doc.add_value(kSlotChangeKey, head.change_key);
        Sink sink(doc);
        build(sink);
        // A path the index does not hold yet is added straight away: replacing
        // by its unique term would look it up in the database first.
        if (is_new) db_.add_document(doc);
        else db_.replace_document(UniqueTerm(head.list_path), doc);
    }
    // Removing by path deletes the documents holding its unique term; removing by id deletes that
    // one document.
    void Remove(const std::string& list_path) override { db_.delete_document(UniqueTerm(list_path)); }
    void Remove(std::uint32_t id) override { db_.delete_document(id); }

    bool Commit(std::string* error) override {
        try {
            db_.commit();
            return true;
        } catch (const Xapian::Error& e) {
            if (error) *error = e.get_description();
            return false;
        }
    }

    // The prefixed term iterator lists only terms starting with "Q" plus the prefix, and dropping
    // the first character gives the list paths back. The prefix is matched as text, so "a/b" also
    // returns "a/bc/x".
    std::vector<std::string> PathsUnder(const std::string& prefix) const override {
        std::vector<std::string> out;
        const std::string start = UniqueTerm(prefix);
        for (auto t = db_.allterms_begin(start); t != db_.allterms_end(start); ++t) out.push_back((*t).substr(1));
        return out;
    }
    // The empty term's posting list covers every document, in docid order.
    std::vector<IndexHit> All() const override {
        std::vector<IndexHit> out;
        for (auto p = db_.postlist_begin(""); p != db_.postlist_end(""); ++p)
            out.push_back(HitOf(db_.get_document(*p), *p));
        return out;
    }

    // skip_to lands on the first term not sorting before from, and iteration starts there; visit
    // returns false to stop early.
    void ForEachTerm(const std::string& from, const std::function<bool(const std::string&)>& visit) const override {
        auto t = db_.allterms_begin();
        const auto end = db_.allterms_end();
        if (t != end && !from.empty()) t.skip_to(from);
        for (; t != end; ++t)
            if (!visit(*t)) return;
    }

    bool Run(const PlanNode& plan, bool ranked, std::size_t max_hits, std::vector<IndexHit>& hits,
             std::string* error) const override {
        hits.clear();
        try {
            Xapian::Enquire enquire(db_);
            enquire.set_query(ToQuery(plan));
            // Boolean weighting gives every match the same weight, so no relevance ranking is
            // computed.
            if (!ranked) enquire.set_weighting_scheme(Xapian::BoolWeight());
            Xapian::MSet mset = enquire.get_mset(0, Xapian::doccount(max_hits));
            for (auto m = mset.begin(); m != mset.end(); ++m) hits.push_back(HitOf(m.get_document(), *m));
            return true;
        } catch (const Xapian::Error& e) {
            if (error) *error = e.get_description();
            return false;
        }
    }

private:
    // Declared mutable so the const query methods can use the same handle.
    mutable Xapian::WritableDatabase db_;
};

}  // namespace

// DB_CREATE_OR_OPEN creates the database in folder when it is absent and opens it otherwise; a
// Xapian error gives null, with the error's description written to error.
std::unique_ptr<IndexBackend> OpenXapianBackend(const std::string& folder, std::string* error) {
    try {
        return std::make_unique<XapianBackend>(Xapian::WritableDatabase(folder, Xapian::DB_CREATE_OR_OPEN));
    } catch (const Xapian::Error& e) {
        if (error) *error = e.get_description();
        return nullptr;
    }
}

}  // namespace kavio::indexd
