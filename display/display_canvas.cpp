/*
 * Issues Tcl canvas "create rectangle" commands through one reused word array. The constructor
 * makes the constant words once and holds a reference to each. Each create call fills in the
 * coordinate, fill and tags slots, evaluates the command, and empties those slots again. The
 * destructor releases whatever is still referenced.
 */
#include "display_canvas.h"

#include <cstdio>

namespace display {

RectangleCommand::RectangleCommand(const char* canvas) {
    // Slots left null here (the coordinates, fill and tags) are per-call and are filled by create.
    const char* constant[kWords] = {};
    constant[kCanvas] = canvas;
    constant[kCreate] = "create";
    constant[kRectangle] = "rectangle";
    constant[kFillOption] = "-fill";
    constant[kOutlineOption] = "-outline";
    constant[kOutline] = "";
    constant[kTagsOption] = "-tags";
    for (int w = 0; w < kWords; ++w) {
        if (constant[w] == nullptr) continue;
        words_[w] = Tcl_NewStringObj(constant[w], -1);
        Tcl_IncrRefCount(words_[w]);
    }
}

RectangleCommand::~RectangleCommand() {
    for (Tcl_Obj* w : words_)
        if (w != nullptr) Tcl_DecrRefCount(w);
}

void RectangleCommand::create(Tcl_Interp* interp, int x0, int y0, int x1, int y1, Tcl_Obj* fill, Tcl_Obj* tags) {
    // These objects start with a zero reference count; the array overload's increment and
    // decrement free them after the command unless the command kept them.
    Tcl_Obj* const coords[4] = {Tcl_NewIntObj(x0), Tcl_NewIntObj(y0), Tcl_NewIntObj(x1), Tcl_NewIntObj(y1)};
    create(interp, coords, fill, tags);
}

void RectangleCommand::create(Tcl_Interp* interp, double x0, double y0, double x1, double y1, Tcl_Obj* fill,
                              Tcl_Obj* tags) {
    Tcl_Obj* coords[4];
    const double values[4] = {x0, y0, x1, y1};
    for (int k = 0; k < 4; ++k) {
        char text[64];
        // %f writes six decimals, so 12.5 becomes "12.500000". Text longer than 63 characters goes
        // through Tcl_ObjPrintf instead.
        const int n = std::snprintf(text, sizeof text, "%f", values[k]);
        coords[k] = n >= 0 && n < static_cast<int>(sizeof text) ? Tcl_NewStringObj(text, n)
                                                                 : Tcl_ObjPrintf("%f", values[k]);
    }
    create(interp, coords, fill, tags);
}

void RectangleCommand::create(Tcl_Interp* interp, Tcl_Obj* const (&coords)[4], Tcl_Obj* fill, Tcl_Obj* tags) {
    for (int k = 0; k < 4; ++k) {
        words_[kX0 + k] = coords[k];
        Tcl_IncrRefCount(words_[kX0 + k]);
    }
    // Fill and tags are not referenced here; the caller must keep them alive for the call.
    words_[kFill] = fill;
    words_[kTags] = tags;
    Tcl_EvalObjv(interp, kWords, words_, 0);
    for (int k = 0; k < 4; ++k) {
        Tcl_DecrRefCount(words_[kX0 + k]);
        words_[kX0 + k] = nullptr;
    }
    // Clearing these slots keeps the destructor from releasing objects the caller owns.
    words_[kFill] = words_[kTags] = nullptr;
}

}  // namespace display
