// Choosing the access by the file name, the second-handle mechanism and the
// two reading primitives that every decoder goes through.
#include <climits>
#include <string>
#include <unistd.h>

#include "kepp.h"
#include "kepp_state.h"

using kep::reader::DataHandle;
using kep::reader::State;
using kep::reader::state;

namespace {

void forget_dst_event(State& s) {
    s.bufDST = nullptr;
    s.lenDST = 0;
}

// A relative name anchored at the working directory of this moment.
std::string absolute_path(const std::string& name) {
    if (name.empty() || name.front() == '/') return name;
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return name;
    return std::string(cwd) + "/" + name;
}

}  // namespace

int open_data_file(const char* name) {
    State& s = state();
    std::string given, path;
    bool log = false;
    bool dst = false;
    if (name != nullptr) {
        given = name;
        path = absolute_path(given);
        log = given.find(".daq") != std::string::npos;
        dst = given.find(".dst") != std::string::npos;
    } else {
        if (!s.named) return 1;
        given = s.datafilename;
        path = s.datafilepath;
        log = isLOG != 0;
        dst = isDST != 0;
    }
    DataHandle opened;
    if (!opened.open(path, dst)) return 1;
    // Only now that the new file is open does the reader let go of the old one.
    s.current = std::move(opened);
    s.datafilename = std::move(given);
    s.datafilepath = std::move(path);
    s.named = true;
    isLOG = log ? 1 : 0;
    isDST = dst ? 1 : 0;
    forget_dst_event(s);
    return 0;
}

int close_data_file() {
    State& s = state();
    if (!s.current.is_open()) return 1;
    forget_dst_event(s);
    return s.current.close() ? 0 : 1;
}

int reopen_data_file() {
    State& s = state();
    // One pass at a time, and only over a file that is open.
    if (s.pass_open || !s.current.is_open()) return 1;
    DataHandle second;
    if (!second.open(s.datafilepath, s.current.dst())) return 1;
    s.saved = std::move(s.current);
    s.current = std::move(second);
    s.pass_open = true;
    forget_dst_event(s);
    return 0;
}

int reclose_data_file() {
    State& s = state();
    if (!s.pass_open) return 1;
    bool closed = s.current.close();
    // The primary handle comes back even when the second one would not close cleanly.
    s.current = std::move(s.saved);
    s.pass_open = false;
    forget_dst_event(s);
    return closed ? 0 : 1;
}

int is_data_file_open() { return state().current.is_open() ? 1 : 0; }

int is_data_file(int fd) {
    const State& s = state();
    return s.current.same_file(fd) || (s.pass_open && s.saved.same_file(fd)) ? 1 : 0;
}

int next_buf(int len, void* dst) { return kep::reader::read_current(state(), dst, len); }

int skip_buf(int n) { return kep::reader::skip_current(state(), n); }
