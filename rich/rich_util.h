// Helpers of the RICH commands: stdio files owned, and map files read line by
// line. The helpers that both display packages use come from display_tcl.h
// (of the outer-tracker display, which this package compiles in).
#pragma once
#include <cstdio>
#include <memory>
#include <string>
#include <tcl.h>

#include "display_tcl.h"

namespace rich {

// The helpers both display packages share.
using display::eval;
using display::global_float;
using display::global_int;
using display::parse_float;
using display::parse_int;
using display::say;
using display::scaled_level;
using display::tcl_word;
using display::usage_error;

// A stdio file closed when the owner goes.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Reads a text file in pieces of at most 99 characters (the newline counted):
// the rest of a longer line comes as a line of its own.
class MapLines {
public:
    explicit MapLines(std::FILE* f) : f_(f) {}
    // Next piece, without its newline; false at the end of the file.
    bool next(std::string& line);

private:
    std::FILE* f_;
};

}  // namespace rich
