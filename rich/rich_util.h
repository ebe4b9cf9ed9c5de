// Helpers shared by the RICH commands: numbers parsed the way the display
// scripts have always written them, canvas commands formatted and evaluated
// whole, map files read line by line, and diagnostics on standard output.
#pragma once
#include <cstdio>
#include <memory>
#include <string>
#include <tcl.h>

namespace rich {

// " %d " and " %f " of an argument: true when the text begins with such a number.
bool parse_int(const char* text, int& value);
bool parse_float(const char* text, float& value);
// The same of a global variable; an unset or unparsable one leaves an error result.
bool global_int(Tcl_Interp* interp, const char* name, int& value);
bool global_float(Tcl_Interp* interp, const char* name, float& value);

// Sets an error result naming the command's arguments; returns TCL_ERROR.
int usage_error(Tcl_Interp* interp, const char* usage);

// The text as one Tcl word: a canvas path from the caller stays the one command
// word it names, whatever characters it holds (".ev.det" is left as it is).
std::string tcl_word(const char* text);

// Formats a command and evaluates it in the caller's scope; returns the
// evaluation's code, which the drawing commands do not look at.
int eval(Tcl_Interp* interp, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// printf on standard output, flushed at once so that it interleaves with what
// Tcl itself writes.
void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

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
