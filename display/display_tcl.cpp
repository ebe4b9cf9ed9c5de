/*
 * Numbers are read with sscanf patterns that skip white space around the first number and accept
 * trailing text after it. The three global readers share one template that fetches the variable
 * with TCL_GLOBAL_ONLY. eval formats into a stack buffer first and formats again on the heap only
 * for longer commands. scaled_level checks the quotient before the cast.
 */
#include "display_tcl.h"

#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "kepp.h"

namespace display {

bool parse_int(const char* text, int& value) { return text != nullptr && std::sscanf(text, " %d ", &value) == 1; }
bool parse_float(const char* text, float& value) {
    return text != nullptr && std::sscanf(text, " %f ", &value) == 1;
}
bool parse_hex(const char* text, unsigned& value) { return text != nullptr && std::sscanf(text, " %x ", &value) == 1; }

namespace {

// Both failure paths leave the error result in interp, so a caller only has to return TCL_ERROR;
// value is untouched when the variable is unset.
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

std::string tcl_word(const char* text) {
    int flags = 0;
    // Tcl_ScanElement gives an upper bound on the quoted length, and the extra byte holds the
    // terminator. The resize then trims to the length Tcl_ConvertElement wrote.
    std::string word(static_cast<std::size_t>(Tcl_ScanElement(text, &flags)) + 1, '\0');
    word.resize(static_cast<std::size_t>(Tcl_ConvertElement(text, word.data(), flags)));
    return word;
}

int eval(Tcl_Interp* interp, const char* fmt, ...) {
    char small[512];
    va_list ap;
    va_start(ap, fmt);
    // vsnprintf returns the full length without the terminator: need 511 fits the 512-byte buffer,
    // while need 512 takes the heap path.
    int need = std::vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    if (need < 0) return TCL_ERROR;
    if (static_cast<std::size_t>(need) < sizeof small) return Tcl_Eval(interp, small);
    // Canvas paths have no length limit: format again into a buffer that fits.
    std::vector<char> big(static_cast<std::size_t>(need) + 1);
    // The first formatting consumed ap, so it is started again before the second.
    va_start(ap, fmt);
    std::vsnprintf(big.data(), big.size(), fmt, ap);
    va_end(ap);
    return Tcl_Eval(interp, big.data());
}

void say(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
    std::fflush(stdout);
}

int scaled_level(unsigned count, double steps, float norm, bool& valid) {
    const double q = static_cast<double>(count) * steps / static_cast<double>(norm);
    // The bounds are widened by one because the cast truncates toward zero, so 2147483647.9
    // becomes INT_MAX while 2147483648.0 is rejected. A zero norm gives infinity, or NaN for a
    // zero count, and both are rejected. For example, 300 * 16 / 1200 gives level 4.
    valid = std::isfinite(q) && q > static_cast<double>(INT_MIN) - 1.0 && q < static_cast<double>(INT_MAX) + 1.0;
    return valid ? static_cast<int>(q) : 0;
}

void announce_byte_order() {
    if (is_little_endian() == 1)
        say("Kep running on LittleEndian machine\n");
    else
        say("Kep running on BigEndian machine\n");
}

int goto_event_or_last(int n) {
    const int m = goto_event(n);
    // Past the end the reader says where the last event is: land on it.
    if (m != n) goto_event(m);
    return m;
}

}  // namespace display
