#include "otrs_util.h"

#include "kepp.h"

namespace otr {

RectangleCommand::RectangleCommand(const char* canvas) {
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
    const int coords[4] = {x0, y0, x1, y1};
    for (int k = 0; k < 4; ++k) {
        words_[kX0 + k] = Tcl_NewIntObj(coords[k]);
        Tcl_IncrRefCount(words_[kX0 + k]);
    }
    words_[kFill] = fill;
    words_[kTags] = tags;
    Tcl_EvalObjv(interp, kWords, words_, 0);
    for (int k = 0; k < 4; ++k) {
        Tcl_DecrRefCount(words_[kX0 + k]);
        words_[kX0 + k] = nullptr;
    }
    words_[kFill] = words_[kTags] = nullptr;
}

bool data_file_ready(const char* command) {
    if (is_data_file_open()) return true;
    say("%s: no data file is open\n", command);
    return false;
}

}  // namespace otr
