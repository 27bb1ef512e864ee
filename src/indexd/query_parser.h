// The query strings clients send: terms in parentheses joined by AND, OR and
// "AND NOT" (equal precedence, left to right), a leading NOT, fields as
// "(F contains (x))", adjacent words as a phrase, "abc*" prefixes, "a~~b"
// inclusive ranges and "a W/n b" proximity. Parsed into a tree the index
// compiles; no index is needed here, so the parser is fuzzed alone.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kavio::indexd {

enum class NodeKind { kTerm, kAnd, kOr, kAndNot, kNot, kNear };

struct QueryNode {
    NodeKind kind = NodeKind::kTerm;
    // Terms: the field name as written ("" = all text, "FQYFN", "IPTC120", ...),
    // the words as typed (several = a phrase), or a range lo~~hi.
    std::string field;
    std::vector<std::string> words;
    bool prefix = false;  // the last word ended in "*"
    bool range = false;
    std::string low, high;
    int distance = 0;                 // kNear: the words may be this many positions apart
    std::vector<QueryNode> children;  // two for binary kinds, one for kNot
};

// Deeper nesting than this is refused: it only comes from hostile requests.
inline constexpr int kMaxQueryDepth = 64;
inline constexpr int kMaxNearDistance = 1000;

// True for a field name the index knows (FQY... or IPTC1..IPTC255).
bool KnownField(std::string_view name);

// False with error set when the text is not a query of this language.
bool ParseQuery(std::string_view text, QueryNode& root, std::string* error = nullptr);

// A natural-language query: every word as typed, operators ignored.
std::vector<std::string> NaturalWords(std::string_view text);

}  // namespace kavio::indexd
