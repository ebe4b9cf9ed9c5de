// The commands that handle the data file: evopen (with the hot-channel mask),
// evgoto, evclose and kepump.
#include <cstdio>
#include <sys/stat.h>

#include <string>

#include "kep.h"
#include "rich_util.h"

namespace {

// Name of the file that evopen opened last (the reader's current file).
std::string data_file_name;

}  // namespace

int Kep_evopen(ClientData, Tcl_Interp* interp, int argc, const char* argv[]) {
    using namespace rich;
    int evhot;
    if (!global_int(interp, "evhot", evhot)) return TCL_ERROR;
    Tcl_ResetResult(interp);
    // Without a name the file named last is opened again.
    if (open_data_file(argc >= 2 ? argv[1] : nullptr) != 0) return TCL_ERROR;
    if (argc >= 2) data_file_name = argv[1];
    curev = 1;

    if (evhot != 0) {
        find_hot();
        return TCL_OK;
    }
    // The mask of an earlier search, when there is one; a shorter file replaces
    // only the first bytes.
    File raw(std::fopen("hotchannels.raw", "rb"));
    if (raw)
        std::fread(hotchannels, 1, sizeof hotchannels, raw.get());
    else
        find_hot();
    return TCL_OK;
}

int Kep_evgoto(ClientData, Tcl_Interp* interp, int argc, const char* argv[]) {
    using namespace rich;
    int n;
    if (argc < 2 || !parse_int(argv[1], n)) return usage_error(interp, "evgoto eventNumber");
    Tcl_ResetResult(interp);
    if (!is_data_file_open()) {
        // Nothing to position on: the current event stays what it was.
        say("evgoto: no data file open\n");
        return TCL_ERROR;
    }
    curev = display::goto_event_or_last(n);
    return TCL_OK;
}

int Kep_evclose(ClientData, Tcl_Interp* interp, int, const char*[]) {
    Tcl_ResetResult(interp);
    return close_data_file() == 0 ? TCL_OK : TCL_ERROR;
}

namespace {

// True when `path` names the file that the reader has open (the same file under
// any name); opening it for writing would destroy the input.
bool is_the_data_file(const char* path) {
    struct stat out, in;
    if (::stat(path, &out) != 0) return false;  // a new file cannot be the input
    return ::stat(data_file_name.c_str(), &in) == 0 && in.st_dev == out.st_dev &&
           in.st_ino == out.st_ino;
}

}  // namespace

int Kep_kepump(ClientData, Tcl_Interp* interp, int argc, const char* argv[]) {
    using namespace rich;
    if (argc < 2) return usage_error(interp, "kepump outfile");
    Tcl_ResetResult(interp);
    if (reopen_data_file() != 0) return TCL_ERROR;
    if (is_the_data_file(argv[1])) {
        say("kepump: %s is the open data file\n", argv[1]);
        reclose_data_file();
        return TCL_ERROR;
    }
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        reclose_data_file();
        return TCL_ERROR;
    }
    // Every event from the first, until the end of the input, a damaged record
    // or a write that fails.
    while (dump_cmp(out, kRichComponent) == 1) {
    }
    if (std::fclose(out) != 0) {
        reclose_data_file();
        return TCL_ERROR;
    }
    return reclose_data_file() == 0 ? TCL_OK : TCL_ERROR;
}
