// Helpers of the outer-tracker commands: rectangles created from prepared
// words, Tcl values held for a drawing, and the check for an open data file.
// The helpers that both display packages use come from display_tcl.h and
// display_canvas.h.
#pragma once
#include <string>
#include <tcl.h>

#include "display_canvas.h"
#include "display_tcl.h"

namespace otr {

// The helpers both display packages share.
using display::eval;
using display::global_float;
using display::global_hex;
using display::global_int;
using display::parse_float;
using display::parse_hex;
using display::parse_int;
using display::say;
using display::scaled_level;
using display::usage_error;

// Rectangles from prepared words, and Tcl values held for a drawing.
using display::RectangleCommand;
using display::TclValue;

// The reading commands refuse to run without an open data file: prints why and
// returns false.
bool data_file_ready(const char* command);

}  // namespace otr
