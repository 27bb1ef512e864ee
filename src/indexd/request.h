// A request file read from the exchange folder, checked and parsed before the
// index sees it: requests come from other users' machines, so every field is
// bounded and the list names are plain file names in the exchange folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "indexd/query_parser.h"

namespace kavio::indexd {

// Error codes of a hit file.
inline constexpr std::int32_t kAnswerBusy = -1000;
inline constexpr std::int32_t kAnswerBadRequest = -1;
inline constexpr std::int32_t kAnswerBadQuery = -2;
inline constexpr std::int32_t kAnswerIndexFailed = -3;
inline constexpr std::int32_t kAnswerBadList = -4;

enum class RequestKind { kNone, kQuery, kQuick };

// The kind a file name asks for (".QRY", ".REQ"), and its base name.
RequestKind RequestKindOf(std::string_view file_name, std::string* base = nullptr);

struct PreparedRequest {
    RequestKind kind = RequestKind::kNone;
    std::int32_t error = 0;  // 0, or the code to answer with
    std::string error_text;
    bool natural = false;
    QueryNode query;  // generated queries and quick requests
    std::vector<std::string> natural_words;
    int order = 1;  // 1 by time, 2 by name, 3 by rank
    std::size_t max_hits = 10000;
    std::string within;  // plain file names in the exchange folder, or empty
    std::string add;
    int age_days = 0;  // quick requests: only files changed in the last N days
    bool stemming = false, phonetic = false, synonyms = false;
    int fuzziness = 0;  // 0..3
};

// A plain file name: no separator, not "." or "..", no control characters,
// at most 255 bytes.
bool PlainFileName(std::string_view name);

// Parses request bytes of the kind the name says. A request of the wrong
// size or version, a list name that is not plain or a query that does not
// parse yields an error code, never an exception.
PreparedRequest PrepareRequest(RequestKind kind, std::string_view bytes);

// The bytes of an error answer: a whole list header with the code in word 0.
std::string ErrorAnswer(std::int32_t code);

}  // namespace kavio::indexd
