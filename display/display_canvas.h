// Canvas rectangles created from prepared words, for the drawings of both
// display packages that issue thousands of them: the constant words are made
// once, and each command is evaluated as its words (in the caller's scope,
// outcome not looked at) instead of being formatted and parsed again.
#pragma once
#include <tcl.h>

namespace display {

// A Tcl value held for as long as the object lives.
class TclValue {
public:
    explicit TclValue(const char* text) : obj_(Tcl_NewStringObj(text, -1)) { Tcl_IncrRefCount(obj_); }
    explicit TclValue(Tcl_Obj* obj) : obj_(obj) { Tcl_IncrRefCount(obj_); }
    ~TclValue() { Tcl_DecrRefCount(obj_); }
    TclValue(const TclValue&) = delete;
    TclValue& operator=(const TclValue&) = delete;
    Tcl_Obj* get() const { return obj_; }

private:
    Tcl_Obj* obj_;
};

// "<canvas> create rectangle x0 y0 x1 y1 -fill <fill> -outline "" -tags <tags>".
class RectangleCommand {
public:
    explicit RectangleCommand(const char* canvas);
    ~RectangleCommand();
    RectangleCommand(const RectangleCommand&) = delete;
    RectangleCommand& operator=(const RectangleCommand&) = delete;
    // Coordinates written as "%d".
    void create(Tcl_Interp* interp, int x0, int y0, int x1, int y1, Tcl_Obj* fill, Tcl_Obj* tags);
    // Coordinates written as "%f".
    void create(Tcl_Interp* interp, double x0, double y0, double x1, double y1, Tcl_Obj* fill, Tcl_Obj* tags);

private:
    enum { kCanvas, kCreate, kRectangle, kX0, kY0, kX1, kY1, kFillOption, kFill, kOutlineOption, kOutline,
           kTagsOption, kTags, kWords };
    void create(Tcl_Interp* interp, Tcl_Obj* const (&coords)[4], Tcl_Obj* fill, Tcl_Obj* tags);
    Tcl_Obj* words_[kWords] = {};
};

}  // namespace display
