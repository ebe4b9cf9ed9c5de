#include "otrs_util.h"

#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "kepp.h"

namespace otr {

bool parse_int(const char* text, int& value) { return text != nullptr && std::sscanf(text, " %d ", &value) == 1; }
bool parse_float(const char* text, float& value) {
    return text != nullptr && std::sscanf(text, " %f ", &value) == 1;
}
bool parse_hex(const char* text, unsigned& value) { return text != nullptr && std::sscanf(text, " %x ", &value) == 1; }

namespace {

template <typename T>
bool global_number(Tcl_Interp* interp, const char* name, T& value, bool (*parse)(const char*, T&),
                   const char* kind) {
    const char* text = Tcl_GetVar(interp, name, TCL_GLOBAL_ONLY);
    if (text == nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("global variable \"%s\" is not set", name));
        return false;
    }
    if (!parse(text, value)) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("global variable \"%s\" is not %s: \"%s\"", name, kind, text));
        return false;
    }
    return true;
}

}  // namespace

bool global_int(Tcl_Interp* interp, const char* name, int& value) {
    return global_number(interp, name, value, parse_int, "an integer");
}
bool global_float(Tcl_Interp* interp, const char* name, float& value) {
    return global_number(interp, name, value, parse_float, "a number");
}
bool global_hex(Tcl_Interp* interp, const char* name, unsigned& value) {
    return global_number(interp, name, value, parse_hex, "a hexadecimal number");
}

int usage_error(Tcl_Interp* interp, const char* usage) {
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("usage: %s", usage));
    return TCL_ERROR;
}

void eval(Tcl_Interp* interp, const char* fmt, ...) {
    char small[256];
    va_list ap;
    va_start(ap, fmt);
    int need = std::vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    if (need < 0) return;
    if (static_cast<std::size_t>(need) < sizeof small) {
        Tcl_Eval(interp, small);
        return;
    }
    // Canvas paths have no length limit: format again into a buffer that fits.
    std::vector<char> big(static_cast<std::size_t>(need) + 1);
    va_start(ap, fmt);
    std::vsnprintf(big.data(), big.size(), fmt, ap);
    va_end(ap);
    Tcl_Eval(interp, big.data());
}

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

void say(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
    std::fflush(stdout);
}

bool data_file_ready(const char* command) {
    if (is_data_file_open()) return true;
    say("%s: no data file is open\n", command);
    return false;
}

int scaled_level(unsigned count, double steps, float norm, bool& valid) {
    const double q = static_cast<double>(count) * steps / static_cast<double>(norm);
    valid = std::isfinite(q) && q > static_cast<double>(INT_MIN) - 1.0 && q < static_cast<double>(INT_MAX) + 1.0;
    return valid ? static_cast<int>(q) : 0;
}

}  // namespace otr
