/*
 * Carries a search between this client and the index server through files in the archive's search
 * folder. RequestNamer picks an unused base name. Exchange writes the request, plus a progress
 * file for queries, and on each Tick looks for a complete hit file, rereads progress, resends a
 * request not yet taken, and fails once passes run past the limit. SearchClient drives one
 * Exchange per request and, in Settle, decides which hit file becomes current and which old one is
 * deleted.
 */
#include "search/exchange.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/atomic_file.h"
#include "platform/file_io.h"
#include "search/index_list.h"
#include "search/indexed_archive.h"
#include "search/le_bytes.h"

namespace kavio::search {

namespace {

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Writes a whole small file in place; the server only takes requests of their full size.
bool WriteFile(const std::string& path, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = platform::WriteAll(fd, bytes);
    // The descriptor is closed even after a failed write, and a failing close also makes the
    // result false.
    ok = ::close(fd) == 0 && ok;
    return ok;
}

// Reads at most n bytes from offset 0; out may come back shorter, so callers check its size.
bool ReadSmall(const std::string& path, std::size_t n, std::string& out) {
    out.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = platform::ReadAt(fd, 0, n, out);
    ::close(fd);
    return ok;
}

std::string Companion(const std::string& folder, const std::string& base, const char* ext) {
    return JoinPath(folder, base + "." + ext);
}

std::string LastComponent(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// The login name, or "user" when none is found, is passed as the seed value for the INI entry;
// whatever comes back is cut to 31 characters.
std::string ClientIdentity(core::IniStore& ini, const std::string& main_ini) {
    std::string user = "user";
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_name && *pw->pw_name) user = pw->pw_name;
    std::string id = ini.IniGetOrSeed("SEARCH", "CLIENT_IDENTITY", user, main_ini);
    return id.substr(0, 31);
}

std::string ComputerName() {
    char buf[256] = {};
    // Passing one byte less than the zeroed buffer keeps a NUL at the end even when the name is
    // truncated. An error or an empty name gives "localhost".
    if (::gethostname(buf, sizeof buf - 1) != 0 || !*buf) return "localhost";
    return std::string(buf).substr(0, 31);
}

// For example, identity "ab", random 42 and counter 3 give "KV" + "  ab" + "    42" + "   3",
// sixteen characters. An identity of four or more characters is not padded, so the name grows with
// it.
std::string RequestBaseName(std::string_view identity, int random, int counter) {
    std::string id(identity);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%6d%4i", random, counter);
    std::string name = "KV";
    if (id.size() < 4) name.append(4 - id.size(), ' ');
    name += id;
    name += buf;
    for (char& ch : name)
        if (ch == '*' || ch == '/' || ch == ':' || ch == '?' || ch == '\\' || std::uint8_t(ch) < 0x20) ch = '-';
    return name;
}

std::string RequestNamer::Next(const std::string& search_folder, std::string_view identity) {
    // The counter rises once per call, not per try, so retries differ only in the random part.
    ++counter_;
    std::uniform_int_distribution<int> pick(0, 32767);
    std::string base;
    // A name whose files are still there belongs to another request or answer.
    for (int tries = 0; tries < 100; ++tries) {
        base = RequestBaseName(identity, pick(rng_), counter_);
        bool taken = false;
        for (const char* ext : {"HIT", "PRG", "QRY", "REQ"})
            taken = taken || Exists(Companion(search_folder, base, ext));
        if (!taken) break;
    }
    // After 100 taken names, the last one tried is returned anyway.
    return base;
}

bool ServerBusy(const std::string& search_folder) {
    std::string b;
    return ReadSmall(JoinPath(search_folder, "IMSTATUS"), 4, b) && b.size() == 4 && b[3] == 1;
}

bool ReadCompleteHit(const std::string& path, HitHeader& header) {
    header = HitHeader{};
    MappedFile file;
    if (!file.Open(path)) return false;
    std::string_view bytes = file.bytes();
    // This covers the one-byte placeholder StartQuick writes, as well as any hit file still
    // shorter than an answer.
    if (bytes.size() < kHitMinimum) return false;
    header.count = GetI32(bytes, 0);
    header.found = GetI32(bytes, 4);
    // A negative count is the server's error code: the answer is complete without records.
    if (header.count < 0) return true;
    if (bytes.size() < kListHeaderSize) return false;
    ListReader reader(bytes);
    ListRecord r;
    std::int64_t read = 0;
    while (read < header.count && reader.Next(r)) ++read;
    // Records the reader skipped count towards the total, but a malformed record makes the file
    // not yet complete.
    return read + reader.skipped() >= header.count && !reader.malformed();
}

// Assigning a fresh Exchange clears every path, counter and result of the previous request, so one
// object serves request after request.
bool Exchange::StartQuery(const std::string& search_folder, const std::string& base, const QueryRequest& request) {
    *this = Exchange{};
    hit_ = Companion(search_folder, base, "HIT");
    prg_ = Companion(search_folder, base, "PRG");
    request_ = Companion(search_folder, base, "QRY");
    request_bytes_ = request.Serialise();
    std::string zero(4, '\0');
    if (!WriteFile(prg_, zero)) {
        ::unlink(prg_.c_str());
        access_error_ = true;
        Finish(kResultFailed);
        state_ = ExchangeState::Failed;
        return false;
    }
    if (!WriteFile(request_, request_bytes_)) {
        ::unlink(prg_.c_str());
        ::unlink(request_.c_str());
        access_error_ = true;
        Finish(kResultFailed);
        state_ = ExchangeState::Failed;
        return false;
    }
    state_ = ExchangeState::Waiting;
    return true;
}

bool Exchange::StartQuick(const std::string& search_folder, const std::string& base, const QuickRequest& request) {
    *this = Exchange{};
    quick_ = true;
    // A busy server is answered at once with kResultBusy and state Done. No file is written and
    // hit_ stays empty, so Settle deletes nothing.
    if (ServerBusy(search_folder)) {
        Finish(kResultBusy);
        state_ = ExchangeState::Done;
        return true;
    }
    hit_ = Companion(search_folder, base, "HIT");
    request_ = Companion(search_folder, base, "REQ");
    request_bytes_ = request.Serialise();
    if (!WriteFile(hit_, std::string(1, '\0')) || !WriteFile(request_, request_bytes_)) {
        ::unlink(hit_.c_str());
        ::unlink(request_.c_str());
        access_error_ = true;
        Finish(kResultFailed);
        state_ = ExchangeState::Failed;
        return false;
    }
    state_ = ExchangeState::Waiting;
    return true;
}

void Exchange::Finish(int result) {
    result_ = result;
    show_status_ = false;
}

void Exchange::Fail() {
    ::unlink(hit_.c_str());
    ::unlink(request_.c_str());
    if (!prg_.empty()) ::unlink(prg_.c_str());
    Finish(kResultFailed);
    state_ = ExchangeState::Failed;
}

ExchangeState Exchange::Tick() {
    if (state_ != ExchangeState::Waiting) return state_;
    HitHeader h;
    if (ReadCompleteHit(hit_, h)) {
        if (!prg_.empty()) ::unlink(prg_.c_str());
        // The server deletes an answered request; one written again while it
        // answered would otherwise be left behind and answered a second time.
        ::unlink(request_.c_str());
        // With a negative count, the error code becomes the result and total_ is 0. Otherwise
        // total_ is the record count and the result is the found count; for example, header 250,
        // 1834 gives total 250 and result 1834.
        total_ = h.count < 0 ? 0 : h.count;
        Finish(h.count < 0 ? h.count : h.found);
        state_ = ExchangeState::Done;
        return state_;
    }
    if (quick_) {
        // Quick requests have no progress file to read; they only show status after 40 passes,
        // about four seconds at one Tick per 100 ms.
        if (pass_ > 40) show_status_ = true;
    } else if (pass_ > 10) {
        // A request the server has not picked up yet may have been missed:
        // writing it again is the same request.
        if (pass_ % 10 == 0 && progress_ == 0) WriteFile(request_, request_bytes_);
        std::string b;
        if (ReadSmall(prg_, 4, b) && b.size() == 4) progress_ = GetI32(b, 0);
        // Positive progress raises the limit from 200 to 600 passes, about 20 to 60 seconds at one
        // Tick per 100 ms.
        if (progress_ > 0) {
            limit_ = 600;
            show_status_ = true;
        } else if (pass_ > 40) {
            show_status_ = true;
            if (progress_ < 0) limit_ = 600;
        }
    }
    ++pass_;
    // With the default limit and no answer, the 201st Tick fails the exchange and deletes its
    // files.
    if (pass_ > limit_) Fail();
    return state_;
}

void Exchange::Cancel() {
    if (state_ == ExchangeState::Waiting) Fail();
}

ExchangeState RunExchange(Exchange& exchange, const std::function<bool()>& cancel) {
    // Tick comes before the cancel check and before the first sleep, so an answer already present
    // is taken at once, even when cancel would say yes.
    while (exchange.Tick() == ExchangeState::Waiting) {
        if (cancel && cancel()) {
            exchange.Cancel();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kTickMilliseconds));
    }
    return exchange.state();
}

// folder_ is built from root_, which works because root_ is declared first among the members.
SearchClient::SearchClient(std::string archive_root, std::string identity, std::string computer, std::uint32_t seed)
    : root_(std::move(archive_root)),
      folder_(JoinPath(root_, kSearchFolder)),
      identity_(identity.substr(0, 31)),
      computer_(computer.substr(0, 31)),
      namer_(seed) {}

bool SearchClient::Send(QueryRequest request, bool add, bool within, std::string* error) {
    request.client = identity_;
    request.computer = computer_;
    if (add) {
        request.mode |= QueryRequest::kModeAdd;
        request.add_list = LastComponent(current_hit_);
    }
    if (within) {
        request.mode |= QueryRequest::kModeWithin;
        request.within_list = LastComponent(current_hit_);
    }
    // A within list set by the caller (the automatic-search result) turns on within mode even when
    // within is false. When within is true, the current hit replaces it.
    if (!request.within_list.empty()) request.mode |= QueryRequest::kModeWithin;
    // The current list is remembered so Settle can delete it once a new answer replaces it.
    superseded_ = current_hit_;
    settled_ = false;
    adding_ = add;
    const std::string base = namer_.Next(folder_, identity_);
    if (!exchange_.StartQuery(folder_, base, request)) {
        // Marking the request settled keeps a later Tick or Cancel from acting on a request that
        // was never sent; current_hit_ is untouched.
        settled_ = true;
        if (error)
            *error =
                "Could not access the Index search.\nProblably because this client does not have write access to "
                "the search folder.\nPlease check the permissions on the folder or share";
        return false;
    }
    return true;
}

bool SearchClient::BeginQuery(const SearchCriteria& criteria, const QueryOptions& options, std::string* error) {
    QueryContext context = options.context;
    QueryRequest request;
    protected_ = options.auto_result;
    // The automatic-search result narrows only a search that is neither within nor automatic.
    // Below kMaxWindow shown entries it is searched within by file name; otherwise its filter is
    // appended to the query.
    if (!options.auto_result.empty() && !options.within && !options.auto_search) {
        if (options.shown_count < kMaxWindow) request.within_list = LastComponent(options.auto_result);
        else context.append_filter = options.auto_filter;
    }
    auto built = BuildQueryString(criteria, context);
    if (!built) {
        if (error) *error = "The search is too long. Use fewer or shorter search words.";
        return false;
    }
    request.query = built->text;
    request.options = built->options;
    request.fuzziness = criteria.fuzziness;
    request.max_hits = options.max_hits;
    request.order = built->natural ? 3 : RequestOrderFor(options.sort_order);
    request.auto_search = options.auto_search ? 1 : 0;
    return Send(std::move(request), options.add, options.within, error);
}

bool SearchClient::BeginQueryText(const std::string& query, std::int32_t order, const QueryOptions& options,
                                  std::string* error) {
    if (query.size() > kMaxQueryBytes) {
        if (error) *error = "The search is too long. Use fewer or shorter search words.";
        return false;
    }
    QueryRequest request;
    request.query = query;
    request.options = kOptionGenerated;
    request.order = order;
    request.max_hits = options.max_hits;
    request.auto_search = options.auto_search ? 1 : 0;
    protected_ = options.auto_result;
    return Send(std::move(request), options.add, options.within, error);
}

bool SearchClient::BeginQuick(const QuickSearchText& text, bool add, bool within, int sort_order, int max_hits,
                              const std::string& auto_result, std::string* error) {
    QuickRequest r;
    r.text = text.text.substr(0, 63);
    r.client = identity_;
    r.computer = computer_;
    r.byte64 = text.flags[0];
    r.field_bits = text.flags[1];
    r.byte66 = text.flags[2];
    r.age = text.flags[3];
    r.byte68 = text.flags[4];
    r.add = add ? 1 : 0;
    r.sort_order = std::uint8_t(sort_order & 3);
    // Max hits are sent in thousands and clamped to 1..255: 2000 gives 2, 500 gives 1, and 300000
    // gives 255.
    r.max_hits_k = std::uint8_t(std::clamp(max_hits / 1000, 1, 255));
    protected_ = auto_result;
    // With an automatic-search result, the quick search always searches within: the current list
    // when within is asked, else that result. Without one, the current list is named but used only
    // when within is set.
    if (!auto_result.empty()) {
        r.within_list = LastComponent(within ? current_hit_ : auto_result);
        r.within = 1;
    } else {
        r.within_list = LastComponent(current_hit_);
        r.within = within ? 1 : 0;
    }
    if (add) r.add_list = LastComponent(current_hit_);
    superseded_ = current_hit_;
    settled_ = false;
    adding_ = add;
    const std::string base = namer_.Next(folder_, identity_);
    if (!exchange_.StartQuick(folder_, base, r)) {
        settled_ = true;
        if (error)
            *error =
                "Could not access the Index search.\nProblably because this client does not have write access to "
                "the search folder.\nPlease check the permissions on the folder or share";
        return false;
    }
    // A busy answer is already Done, so it is settled here without waiting for a Tick.
    if (exchange_.state() != ExchangeState::Waiting) Settle(exchange_.state());
    return true;
}

void SearchClient::Settle(ExchangeState state) {
    // Runs once per request, though both Tick and Cancel can reach it.
    if (settled_) return;
    settled_ = true;
    // A failed exchange, an error code or a busy answer all keep the shown list; Fail has already
    // removed a failed exchange's files.
    if (state != ExchangeState::Done || exchange_.result() < 0) {
        // An error answer is no list; the shown list and its file stay.
        if (state == ExchangeState::Done && !exchange_.hit_path().empty()) ::unlink(exchange_.hit_path().c_str());
        return;
    }
    const std::string fresh = exchange_.hit_path();
    // When adding, even a zero count replaces the current list with the fresh file.
    if (exchange_.result() == 0 && !adding_) {
        // Nothing found: the empty answer goes, and the list shown so far stays the result.
        ::unlink(fresh.c_str());
        superseded_.clear();
        return;
    }
    // The old list is deleted only when it differs from the fresh file and is not the
    // automatic-search result.
    if (!superseded_.empty() && superseded_ != fresh && superseded_ != protected_) ::unlink(superseded_.c_str());
    superseded_.clear();
    current_hit_ = fresh;
}

ExchangeState SearchClient::Tick() {
    ExchangeState s = exchange_.Tick();
    if (s != ExchangeState::Waiting) Settle(s);
    return s;
}

void SearchClient::Cancel() {
    exchange_.Cancel();
    Settle(exchange_.state());
}

void SearchClient::DropCurrentHit() {
    // The automatic-search result is forgotten here, but its file is kept.
    if (!current_hit_.empty() && current_hit_ != protected_) ::unlink(current_hit_.c_str());
    current_hit_.clear();
}

}  // namespace kavio::search
