/*
 * Finds the last run of digits in a file name's stem and counts it up as decimal text, or inserts
 * a number when the stem has none. The returned int is the number written, clamped by Saturated
 * for long runs.
 */
#include "fileops/numbered_name.h"

#include <climits>
#include <cstdio>

namespace kavio::fileops {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// v never exceeds INT_MAX before the multiply, so the long long cannot overflow; "99999999999"
// returns INT_MAX.
int Saturated(std::string_view digits) {
    long long v = 0;
    for (char c : digits) {
        v = v * 10 + (c - '0');
        if (v > INT_MAX) return INT_MAX;
    }
    return static_cast<int>(v);
}

}  // namespace

int NextNumberedName(std::string_view name, unsigned flags, int start, std::string* out) {
    // The extension is the part from the last "." on (a leading "." starts no extension).
    const std::size_t last_dot = name.rfind('.');
    const bool has_ext = last_dot != std::string_view::npos && last_dot > 0;
    const std::string_view stem = has_ext ? name.substr(0, last_dot) : name;

    // Trailing non-digits are skipped, so in "a12b.jpg" the run is "12" and "b" stays after it.
    std::size_t end = stem.size();
    while (end > 0 && !IsDigit(stem[end - 1])) --end;
    std::size_t begin = end;
    while (begin > 0 && IsDigit(stem[begin - 1])) --begin;
    const bool has_digits = end > begin;

    if (flags & kNumberTestOnly) return has_digits ? 1 : 0;

    if (has_digits) {
        std::string digits(stem.substr(begin, end - begin));
        // Carry, traced: "0099" turns its two 9s into 0 and the 0 before them into 1, giving
        // "0100"; "99" carries out entirely and gains a leading 1, giving "100".
        std::size_t i = digits.size();
        while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
        if (i == 0) digits.insert(digits.begin(), '1');
        else ++digits[i - 1];
        if (out) *out = std::string(stem.substr(0, begin)) + digits + std::string(name.substr(begin + (end - begin)));
        return Saturated(digits);
    }

    const int number = start == 0 ? 1 : start;
    char buf[32];
    if (flags & kNumberPad3) std::snprintf(buf, sizeof buf, "%03d", number);
    else if (flags & kNumberPad5) std::snprintf(buf, sizeof buf, "%05d", number);
    else std::snprintf(buf, sizeof buf, "%d", number);
    if (out) {
        if (has_ext) {
            // The search starts at 1 so a leading dot is kept: ".x.y.jpg" keeps ".x".
            const std::size_t first_dot = name.find('.', 1);
            *out = std::string(name.substr(0, first_dot)) + buf + std::string(name.substr(last_dot));
        } else {
            *out = std::string(name) + buf;
        }
    }
    return number;
}

}  // namespace kavio::fileops
