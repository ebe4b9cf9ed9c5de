// Small helpers for the line-oriented text files of the HV map.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct StdioCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using StdioFile = std::unique_ptr<std::FILE, StdioCloser>;

// Reads a text file in pieces of at most `width` - 1 characters, the way a fixed
// line buffer does: a longer line is handed out in pieces, each piece as a line.
class LinePieces {
public:
    LinePieces(std::FILE* f, int width) : f_(f), buf_(static_cast<std::size_t>(width)) {}
    // The next piece (newline included when it fits), or false at the end.
    bool next(std::string_view& piece);
    // Number of the physical line the last piece belongs to (1-based).
    int line() const { return line_; }

private:
    std::FILE* f_;
    std::vector<char> buf_;
    int line_ = 0;
    bool at_line_start_ = true;
};

// Runs of characters that are not white space.
std::vector<std::string_view> split_words(std::string_view text);
// Fields separated by tab characters; empty fields do not count.
std::vector<std::string_view> split_tabs(std::string_view text);
// The leading integer of a text in the manner of %d (white space skipped, sign
// allowed); false when it holds none. Values beyond the int range are clamped.
bool leading_int(std::string_view text, int& value);
