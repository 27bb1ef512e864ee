// The file exchange with the index server under an archive root: the client
// writes a request (.QRY query or .REQ quick request) and a progress file into
// IM_SEARCH, the server answers with a hit file of the same base name. The
// exchange is a state machine driven by one Tick() per 100 ms, so the shell
// runs it from a timer and tests run it without waiting.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>

#include "core/ini_store.h"
#include "search/search_criteria.h"

namespace kavio::search {

inline constexpr int kResultBusy = -1000;
inline constexpr int kResultFailed = -1;
inline constexpr int kTickMilliseconds = 100;
// The most hits a quick find asks of the server.
inline constexpr int kQuickFindMaxHits = 2000;
// A hit file shorter than this is not an answer yet.
inline constexpr std::size_t kHitMinimum = 132;

// The name this client signs its requests with: [SEARCH] CLIENT_IDENTITY of
// KAVIO.INI, seeded with the user's login name; at most 31 characters.
std::string ClientIdentity(core::IniStore& ini, const std::string& main_ini);
// The host name, at most 31 characters.
std::string ComputerName();

// "KV%4s%6d%4i" with the client identity, a random number and the request
// counter; "*", "/", ":", "?" and "\" become "-".
std::string RequestBaseName(std::string_view identity, int random, int counter);

// Names requests: a random generator seeded once per run, a counter per
// request, and a check that no file of the chosen name is in the folder yet.
class RequestNamer {
public:
    explicit RequestNamer(std::uint32_t seed) : rng_(seed ? seed : 1) {}
    std::string Next(const std::string& search_folder, std::string_view identity);
    int counter() const { return counter_; }

private:
    std::minstd_rand rng_;
    int counter_ = 0;
};

// The server is rebuilding its index (IMSTATUS byte 3 is 1).
bool ServerBusy(const std::string& search_folder);

enum class ExchangeState { Idle, Waiting, Done, Failed };

// What a hit file holds once it is whole.
struct HitHeader {
    std::int32_t count = 0;  // records in the file, or the server's error code
    std::int32_t found = 0;  // images found by this search
};
// True when path holds a whole answer: a negative code, or a header and as
// many records as it counts, each of them readable.
bool ReadCompleteHit(const std::string& path, HitHeader& header);

class Exchange {
public:
    // Writes the progress file (0) and the query. False when the search
    // folder cannot be written (the access message); nothing is left behind.
    bool StartQuery(const std::string& search_folder, const std::string& base, const QueryRequest& request);
    // Quick request: answers busy at once when the server says so; otherwise
    // writes a one-byte hit file (so no stale answer counts) and the request.
    bool StartQuick(const std::string& search_folder, const std::string& base, const QuickRequest& request);
    // One polling pass; call every 100 ms while Waiting.
    ExchangeState Tick();
    // Ends a waiting exchange like a time-out.
    void Cancel();

    ExchangeState state() const { return state_; }
    // Images found (word 1), or a negative code; valid once Done or Failed.
    int result() const { return result_; }
    int total() const { return total_; }  // records in the hit file
    int progress() const { return progress_; }
    bool show_status() const { return show_status_; }
    int pass() const { return pass_; }
    int limit() const { return limit_; }
    bool access_error() const { return access_error_; }
    const std::string& hit_path() const { return hit_; }
    const std::string& request_path() const { return request_; }

private:
    void Finish(int result);
    void Fail();

    bool quick_ = false;
    std::string hit_, prg_, request_;
    std::string request_bytes_;
    ExchangeState state_ = ExchangeState::Idle;
    int pass_ = 0;
    int limit_ = 200;
    int progress_ = 0;
    bool show_status_ = false;
    bool access_error_ = false;
    int result_ = 0;
    int total_ = 0;
};

// Runs an exchange to its end with real 100 ms pauses (command line, scripts);
// cancel is asked once per pass.
ExchangeState RunExchange(Exchange& exchange, const std::function<bool()>& cancel = {});

// One client of an archive's search: names requests, keeps the current hit
// file and the automatic-search result, and deletes superseded hit files only
// once a new answer is in.
class SearchClient {
public:
    SearchClient(std::string archive_root, std::string identity, std::string computer, std::uint32_t seed);

    struct QueryOptions {
        bool add = false;
        bool within = false;
        int sort_order = 0;
        bool auto_search = false;  // running the folder record's automatic search
        int max_hits = 10000;
        // The folder record's automatic search: its result list (searched
        // within while the shown list is below 10,000 entries) or else its
        // query appended as a restriction.
        std::string auto_result;
        int shown_count = 0;
        std::string auto_filter;
        QueryContext context;
    };
    // Builds and sends a query. False with error set when the query does not
    // fit or the folder is not writable; exchange() then says which.
    bool BeginQuery(const SearchCriteria& criteria, const QueryOptions& options, std::string* error = nullptr);
    // Sends a prepared query string as it stands.
    bool BeginQueryText(const std::string& query, std::int32_t order, const QueryOptions& options,
                        std::string* error = nullptr);
    bool BeginQuick(const QuickSearchText& text, bool add, bool within, int sort_order, int max_hits,
                    const std::string& auto_result, std::string* error = nullptr);
    ExchangeState Tick();
    void Cancel();

    Exchange& exchange() { return exchange_; }
    const std::string& current_hit() const { return current_hit_; }
    const std::string& search_folder() const { return folder_; }
    const std::string& archive_root() const { return root_; }
    // Forgets (and deletes) the current hit file, as when another folder record is selected.
    void DropCurrentHit();

private:
    bool Send(QueryRequest request, bool add, bool within, std::string* error);
    void Settle(ExchangeState state);

    std::string root_, folder_, identity_, computer_;
    RequestNamer namer_;
    Exchange exchange_;
    std::string current_hit_;
    std::string superseded_;  // the hit file a finished fresh search replaces
    std::string protected_;   // the automatic-search result: never deleted here
    bool settled_ = true;
    bool adding_ = false;  // the pending search adds to the current result
};

}  // namespace kavio::search
