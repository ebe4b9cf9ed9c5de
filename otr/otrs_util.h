// Helpers shared by the outer-tracker commands: numbers parsed the way the
// display scripts have always written them, canvas commands formatted and
// evaluated whole, and diagnostics on standard output.
#pragma once
#include <string>
#include <tcl.h>

namespace otr {

// " %d ", " %f ", " %x " of an argument or a global variable: true when the
// text begins with a number of that form. Variables that are unset or do not
// parse leave an error result in interp.
bool parse_int(const char* text, int& value);
bool parse_float(const char* text, float& value);
bool parse_hex(const char* text, unsigned& value);
bool global_int(Tcl_Interp* interp, const char* name, int& value);
bool global_float(Tcl_Interp* interp, const char* name, float& value);
bool global_hex(Tcl_Interp* interp, const char* name, unsigned& value);

// Sets an error result for a command called with too few or bad arguments.
int usage_error(Tcl_Interp* interp, const char* usage);

// Formats a command and evaluates it in the caller's scope; its outcome is
// not looked at.
void eval(Tcl_Interp* interp, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// printf on standard output, flushed at once so that it interleaves with
// what Tcl itself writes.
void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The reading commands refuse to run without an open data file: prints why and
// returns false.
bool data_file_ready(const char* command);

// Level of a count against full scale: count * steps / norm truncated toward
// zero, 0 when that is not finite or does not fit an int.
int scaled_level(unsigned count, double steps, float norm, bool& valid);

}  // namespace otr
