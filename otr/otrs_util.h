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
