/*
 * Checks ParseQuery against query texts in the client's syntax by rendering each resulting tree as
 * a compact string. It also checks that malformed or too deeply nested input fails with a
 * non-empty error. Render recurses through QueryNode children, writing operators as calls and
 * leaves as field-prefixed words, ranges or prefixes, so one string comparison covers the whole
 * tree shape.
 */
#include "indexd/query_parser.h"

#include <gtest/gtest.h>

namespace kavio::indexd {
namespace {

// A compact rendering of the tree: operators as calls, terms as field:words.
std::string Render(const QueryNode& n) {
    // Binary kinds read children[0] and children[1] without a size check, so the parser must give
    // them two children; kNot reads only the first.
    switch (n.kind) {
        case NodeKind::kAnd: return "AND(" + Render(n.children[0]) + "," + Render(n.children[1]) + ")";
        case NodeKind::kOr: return "OR(" + Render(n.children[0]) + "," + Render(n.children[1]) + ")";
        case NodeKind::kAndNot: return "ANDNOT(" + Render(n.children[0]) + "," + Render(n.children[1]) + ")";
        case NodeKind::kNot: return "NOT(" + Render(n.children[0]) + ")";
        case NodeKind::kNear:
            // The distance joins the name, so W/5 renders as NEAR5.
            return "NEAR" + std::to_string(n.distance) + "(" + Render(n.children[0]) + "," + Render(n.children[1]) +
                   ")";
        case NodeKind::kTerm: break;
    }
    std::string s = n.field.empty() ? "" : n.field + ":";
    // A range leaf prints only its bounds; its words and prefix flag are not shown.
    if (n.range) return s + "[" + n.low + ".." + n.high + "]";
    for (std::size_t i = 0; i < n.words.size(); ++i) s += (i ? " " : "") + n.words[i];
    // The star follows all words of the term, as in harb*.
    return n.prefix ? s + "*" : s;
}

TEST(QueryParser, ParsesTheClientsQueryForms) {
    // A field restriction over several words, as in IPTC231 contains (Quark* AND Drop), is pushed
    // onto each term, and ~~ between two numbers makes a range.
    const std::pair<const char*, const char*> kCases[] = {
        // Equal precedence, left to right: the appended restriction covers both sides.
        {" (a)  OR  (b)  AND (FQYFS contains (10~~99999))", "AND(OR(a,b),FQYFS:[10..99999])"},
        {"(a) AND (b) OR (c)", "OR(AND(a,b),c)"},
        {" (red)  AND NOT  (car) ", "ANDNOT(red,car)"},
        {" NOT (FQYIC contains (BW))", "NOT(FQYIC:BW)"},
        {"(x) AND NOT (xnocap OR xsmallcap)", "ANDNOT(x,OR(xnocap,xsmallcap))"},
        {" (old harbour wall) ", "old harbour wall"},
        {" (FQYFN contains (car)) ", "FQYFN:car"},
        {" (IPTC231 contains (Quark* AND Drop))", "AND(IPTC231:Quark*,IPTC231:Drop)"},
        {" (harb*) ", "harb*"},
        {" (FQYFD contains (20240101~~99999999))", "FQYFD:[20240101..99999999]"},
        {" (red W/5 car) ", "NEAR5(red,car)"},
        {"((a OR b)) AND (c)", "AND(OR(a,b),c)"},
        {"and or", "and or"},  // operators count only in upper case
    };
    for (const auto& [text, want] : kCases) {
        QueryNode root;
        std::string error;
        // ASSERT stops at the first case that fails to parse, printing its text and the parser's
        // error.
        ASSERT_TRUE(ParseQuery(text, root, &error)) << text << ": " << error;
        EXPECT_EQ(Render(root), want) << text;
    }
}

TEST(QueryParser, RefusesMalformedAndHostileQueries) {
    // One word inside 5000 nested parentheses, a nesting depth that must be refused.
    std::string deep(5000, '(');
    deep += "a" + std::string(5000, ')');
    // The cases are unbalanced or empty parentheses, two groups with no operator, operators
    // missing an operand, an unknown field, a range with no upper bound, a proximity operand that
    // is not a plain term, and a restriction nested in another.
    const std::string kCases[] = {"",
                                  "(a",
                                  "a)",
                                  "()",
                                  "(a) (b)",
                                  "AND (a)",
                                  "(a) AND",
                                  "(FOO contains (x))",
                                  "(x~~)",
                                  "(a W/5 (b OR c))",
                                  "(FQYFN contains (IPTC120 contains (x)))",
                                  deep};
    for (const std::string& text : kCases) {
        QueryNode root;
        std::string error;
        // Only the first 60 characters are printed, so the deep case does not flood the log.
        EXPECT_FALSE(ParseQuery(text, root, &error)) << text.substr(0, 60);
        EXPECT_FALSE(error.empty()) << text.substr(0, 60);
    }
}

}  // namespace
}  // namespace kavio::indexd
