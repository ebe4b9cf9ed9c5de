/*
 * Reads text files in pieces and parses them. LinePieces fills one fixed buffer with fgets and
 * keeps a count of physical lines. split_words and split_tabs cut a view into non-empty fields
 * through one shared scanner. leading_int reads a %d-style integer from a view. The views that
 * next hands out point into the buffer, so they are valid only until the next call.
 */
#include "text_lines.h"

#include <cctype>
#include <climits>
#include <cstring>

bool LinePieces::next(std::string_view& piece) {
    if (!std::fgets(buf_.data(), static_cast<int>(buf_.size()), f_)) return false;
    std::size_t n = std::strlen(buf_.data());
    // The count moves on only after a piece that ended in a newline, so every piece of an overlong
    // line gets the same number.
    if (at_line_start_) ++line_;
    at_line_start_ = n > 0 && buf_[n - 1] == '\n';
    piece = std::string_view(buf_.data(), n);
    return true;
}

namespace {

std::vector<std::string_view> split(std::string_view text, bool (*is_sep)(char)) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_sep(text[i])) ++i;
        std::size_t start = i;
        while (i < text.size() && !is_sep(text[i])) ++i;
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

}  // namespace

std::vector<std::string_view> split_words(std::string_view text) {
    return split(text, [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
}

std::vector<std::string_view> split_tabs(std::string_view text) {
    return split(text, [](char c) { return c == '\t'; });
}

bool leading_int(std::string_view text, int& value) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    long long v = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        // Accumulation stops once past INT_MAX so the long long cannot overflow, but the loop
        // still takes the remaining digits.
        if (v <= INT_MAX) v = v * 10 + (text[i] - '0');
    }
    if (negative) v = -v;
    // For example, "-99999999999" gives INT_MIN.
    value = v > INT_MAX ? INT_MAX : (v < INT_MIN ? INT_MIN : static_cast<int>(v));
    return true;
}
