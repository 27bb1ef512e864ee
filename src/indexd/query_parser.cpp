/*
 * Turns query text into a QueryNode tree in two passes: Tokenise splits the text into parentheses
 * and words, then Parser walks the tokens by recursive descent. In Parser, Chain folds binary
 * operators left to right and Unary reads one operand. A Parser holds the token list, a read
 * position that only moves forward, and the first error met. ParseQuery builds a fresh Parser for
 * each call and copies that error out. KnownField checks field names during parsing, and
 * NaturalWords reuses the tokeniser to pull out plain words for natural-language requests.
 */
#include "indexd/query_parser.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace kavio::indexd {
namespace {

// One lexical unit; text is filled only for kWord.
struct Token {
    enum Kind { kOpen, kClose, kWord } kind;
    std::string text;
};

// Every byte at or below space, control characters included, separates tokens, and each
// parenthesis is a token of its own even inside a word, so "(a OR b)" gives open, "a", "OR", "b",
// close. The bytes of multi-byte UTF-8 characters are all above space and stay inside words.
std::vector<Token> Tokenise(std::string_view text) {
    std::vector<Token> out;
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char ch = static_cast<unsigned char>(text[i]);
        if (ch <= ' ') {
            ++i;
        } else if (ch == '(') {
            out.push_back({Token::kOpen, {}});
            ++i;
        } else if (ch == ')') {
            out.push_back({Token::kClose, {}});
            ++i;
        } else {
            std::size_t start = i;
            while (i < text.size() && static_cast<unsigned char>(text[i]) > ' ' && text[i] != '(' && text[i] != ')')
                ++i;
            out.push_back({Token::kWord, std::string(text.substr(start, i - start))});
        }
    }
    return out;
}

// Accepts "W/" followed by one to four digits, which keeps n below 10000 with no overflow. "W/5"
// sets distance 5, while "W/1001" fails the kMaxNearDistance check and is then an ordinary word.
// distance may be null when only the test is wanted.
bool IsNearWord(const std::string& w, int* distance) {
    if (w.size() < 3 || w.size() > 6 || w[0] != 'W' || w[1] != '/') return false;
    int n = 0;
    for (std::size_t i = 2; i < w.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(w[i]))) return false;
        n = n * 10 + (w[i] - '0');
    }
    if (n > kMaxNearDistance) return false;
    if (distance) *distance = n;
    return true;
}

// Operator words are case-sensitive, so "and" is a search word.
bool IsOperatorWord(const std::string& w) { return w == "AND" || w == "OR" || w == "NOT" || IsNearWord(w, nullptr); }

class Parser {
public:
    explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

    // The whole text must form one chain; anything left over, such as a stray ')', is an error.
    bool Parse(QueryNode& root) {
        if (!Chain("", 0, root)) return false;
        if (pos_ != tokens_.size()) return Fail("unexpected text after the query");
        return true;
    }
    const std::string& error() const { return error_; }

private:
    // Keeps the first message, so the innermost cause is reported rather than the failures of the
    // callers unwinding.
    bool Fail(const char* what) {
        if (error_.empty()) error_ = what;
        return false;
    }
    bool AtWord(const char* w) const {
        return pos_ < tokens_.size() && tokens_[pos_].kind == Token::kWord && tokens_[pos_].text == w;
    }

    // Operators of equal precedence, applied left to right.
    bool Chain(const std::string& field, int depth, QueryNode& out) {
        // Each parenthesis level passes through both Chain and Unary and costs two depth steps. So
        // a term wrapped in 31 pairs of parentheses parses, while 32 pairs fail; each NOT costs
        // one step.
        if (depth > kMaxQueryDepth) return Fail("the query is nested too deeply");
        if (!Unary(field, depth + 1, out)) return false;
        // Folding into out makes "a OR b AND c" become AND(OR(a, b), c). The loop ends at ')' or
        // at the end of the text; an '(' right after an operand also ends it and is then reported
        // as an error.
        while (pos_ < tokens_.size() && tokens_[pos_].kind == Token::kWord) {
            const std::string& w = tokens_[pos_].text;
            QueryNode node;
            int distance = 0;
            if (w == "AND") {
                ++pos_;
                node.kind = NodeKind::kAnd;
                // "AND NOT" is read as one operator, so "a AND NOT b" becomes a binary kAndNot
                // node rather than AND with a NOT child.
                if (AtWord("NOT")) {
                    ++pos_;
                    node.kind = NodeKind::kAndNot;
                }
            } else if (w == "OR") {
                ++pos_;
                node.kind = NodeKind::kOr;
            } else if (IsNearWord(w, &distance)) {
                ++pos_;
                node.kind = NodeKind::kNear;
                node.distance = distance;
            } else {
                return Fail("two terms without an operator between them");
            }
            QueryNode right;
            if (!Unary(field, depth + 1, right)) return false;
            // Checked once both operands are read, so proximity only joins plain terms (single
            // words or phrases, with or without a field), never ranges or groups.
            if (node.kind == NodeKind::kNear &&
                (out.kind != NodeKind::kTerm || right.kind != NodeKind::kTerm || out.range || right.range))
                return Fail("W/n joins words only");
            node.children.push_back(std::move(out));
            node.children.push_back(std::move(right));
            out = std::move(node);
        }
        return true;
    }

    bool Unary(const std::string& field, int depth, QueryNode& out) {
        if (depth > kMaxQueryDepth) return Fail("the query is nested too deeply");
        if (pos_ >= tokens_.size()) return Fail("the query ends where a term is expected");
        const Token& t = tokens_[pos_];
        if (t.kind == Token::kClose) return Fail("a term is missing before ')'");
        // The group's terms inherit the field in force, which is how "(FQYFN contains (x))"
        // applies FQYFN to x.
        if (t.kind == Token::kOpen) {
            ++pos_;
            if (!Chain(field, depth + 1, out)) return false;
            if (pos_ >= tokens_.size() || tokens_[pos_].kind != Token::kClose) return Fail("a ')' is missing");
            ++pos_;
            return true;
        }
        if (t.text == "NOT") {
            ++pos_;
            QueryNode inner;
            if (!Unary(field, depth + 1, inner)) return false;
            out = QueryNode{};
            out.kind = NodeKind::kNot;
            out.children.push_back(std::move(inner));
            return true;
        }
        // A word followed by "contains" names a field that applies to the next operand only. A
        // field inside another field's operand is refused.
        if (pos_ + 1 < tokens_.size() && tokens_[pos_ + 1].kind == Token::kWord &&
            tokens_[pos_ + 1].text == "contains") {
            if (!KnownField(t.text)) return Fail("unknown field");
            if (!field.empty()) return Fail("a field inside a field");
            std::string name = t.text;
            pos_ += 2;
            return Unary(name, depth + 1, out);
        }
        if (IsOperatorWord(t.text)) return Fail("an operator where a term is expected");
        out = QueryNode{};
        out.field = field;
        // Consecutive non-operator words form one term, so "red car" is a two-word phrase; the run
        // stops at an operator word or a parenthesis.
        while (pos_ < tokens_.size() && tokens_[pos_].kind == Token::kWord && !IsOperatorWord(tokens_[pos_].text))
            out.words.push_back(tokens_[pos_++].text);
        // Only a lone word can be a range: "a~~m" gives low "a" and high "m", while "~~5" fails
        // because its low end is empty.
        if (out.words.size() == 1) {
            std::string& w = out.words[0];
            if (std::size_t at = w.find("~~"); at != std::string::npos) {
                out.range = true;
                out.low = w.substr(0, at);
                out.high = w.substr(at + 2);
                if (out.low.empty() || out.high.empty()) return Fail("a range needs both ends");
                out.words.clear();
            }
        }
        // A trailing "*" on the last word marks a prefix and is removed. A lone "*" stays a
        // literal word, and ranges never get here with words because theirs were cleared.
        if (!out.words.empty() && out.words.back().size() > 1 && out.words.back().back() == '*') {
            out.prefix = true;
            out.words.back().pop_back();
        }
        return true;
    }

    std::vector<Token> tokens_;
    std::size_t pos_ = 0;
    std::string error_;
};

}  // namespace

// Accepts the fixed names exactly, or "IPTC" with one to three digits worth 1 to 255. "IPTC0" and
// "IPTC256" fail, while leading zeros pass, so "IPTC005" is accepted.
bool KnownField(std::string_view name) {
    static const char* const kFields[] = {"FQYFN", "FQYFLN", "FQYFP", "FQYFD", "FQYID", "FQYFS", "FQYIS", "FQYIW",
                                          "FQYIH", "FQYIR",  "FQYPW", "FQYPH", "FQYIC", "FQYFT", "FQYOL"};
    for (const char* f : kFields)
        if (name == f) return true;
    if (name.size() < 5 || name.size() > 7 || name.substr(0, 4) != "IPTC") return false;
    int n = 0;
    for (char ch : name.substr(4)) {
        if (!std::isdigit(static_cast<unsigned char>(ch))) return false;
        n = n * 10 + (ch - '0');
    }
    return n >= 1 && n <= 255;
}

bool ParseQuery(std::string_view text, QueryNode& root, std::string* error) {
    Parser parser(Tokenise(text));
    if (parser.Parse(root)) return true;
    if (error) *error = parser.error();
    return false;
}

// Parentheses and operator words, W/n included, are dropped and every other word is kept in order,
// so "(a OR b) W/3 c" gives a, b, c.
std::vector<std::string> NaturalWords(std::string_view text) {
    std::vector<std::string> out;
    for (Token& t : Tokenise(text))
        if (t.kind == Token::kWord && !IsOperatorWord(t.text)) out.push_back(std::move(t.text));
    return out;
}

}  // namespace kavio::indexd
