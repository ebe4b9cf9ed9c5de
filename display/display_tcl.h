// Helpers shared by the display packages (otrview's and the RICH one): numbers
// parsed the way the display scripts have always written them, global
// variables read as numbers, usage errors, canvas commands formatted and
// evaluated whole, words quoted for a command, diagnostics on standard output,
// and the steps every package takes on the event reader.
//
// Compiled into each package on its own: with USE_TCL_STUBS for a package that
// a tclsh loads, without it for a program that links Tcl.
#pragma once
#include <string>
#include <tcl.h>

namespace display {

// " %d ", " %f ", " %x " of an argument or a global variable: true when the
// text begins with a number of that form. Variables that are unset or do not
// parse leave an error result in interp.
bool parse_int(const char* text, int& value);
bool parse_float(const char* text, float& value);
bool parse_hex(const char* text, unsigned& value);
bool global_int(Tcl_Interp* interp, const char* name, int& value);
bool global_float(Tcl_Interp* interp, const char* name, float& value);
bool global_hex(Tcl_Interp* interp, const char* name, unsigned& value);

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

// Level of a count against full scale: count * steps / norm truncated toward
// zero, 0 (and valid false) when that is not finite or does not fit an int.
int scaled_level(unsigned count, double steps, float norm, bool& valid);

// Sets the reader's byte-swap flag from the host's byte order and says which
// it is; done before any command can open a file.
void announce_byte_order();

// Positions the reader on event n (1-based); past the end (or for n of 0 or
// less) on the last event. Returns the event it is on.
int goto_event_or_last(int n);

}  // namespace display
