// Helpers of the outer-tracker commands: rectangles created from prepared
// words, Tcl values held for a drawing, and the check for an open data file.
// The helpers that both display packages use come from display_tcl.h.
#pragma once
#include <string>
#include <tcl.h>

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

// "<canvas> create rectangle x0 y0 x1 y1 -fill <fill> -outline "" -tags <tags>",
// evaluated as those words (in the caller's scope, outcome not looked at).
// The drawings issue thousands of these: the constant words are made once.
class RectangleCommand {
public:
    explicit RectangleCommand(const char* canvas);
    ~RectangleCommand();
    RectangleCommand(const RectangleCommand&) = delete;
    RectangleCommand& operator=(const RectangleCommand&) = delete;
    void create(Tcl_Interp* interp, int x0, int y0, int x1, int y1, Tcl_Obj* fill, Tcl_Obj* tags);

private:
    enum { kCanvas, kCreate, kRectangle, kX0, kY0, kX1, kY1, kFillOption, kFill, kOutlineOption, kOutline,
           kTagsOption, kTags, kWords };
    Tcl_Obj* words_[kWords] = {};
};

// A Tcl value held for as long as the object lives.
class TclValue {
public:
    explicit TclValue(const char* text) : obj_(Tcl_NewStringObj(text, -1)) { Tcl_IncrRefCount(obj_); }
    ~TclValue() { Tcl_DecrRefCount(obj_); }
    TclValue(const TclValue&) = delete;
    TclValue& operator=(const TclValue&) = delete;
    Tcl_Obj* get() const { return obj_; }

private:
    Tcl_Obj* obj_;
};

// The reading commands refuse to run without an open data file: prints why and
// returns false.
bool data_file_ready(const char* command);

}  // namespace otr
