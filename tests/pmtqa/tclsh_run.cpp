#include "tclsh_run.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "child_process.h"
#include "temp_dir.h"

namespace pmtqa_test {

std::string tcl_quote(const std::string& text) {
    std::string q = "\"";
    for (char c : text) {
        if (std::strchr("\\\"$[]{}", c)) q += '\\';
        q += c;
    }
    return q + "\"";
}

namespace {

// Notes are written as key, a tab and the value with backslashes and newlines escaped.
const char* kPrelude = R"TCL(
load $::env(PMTQA_TESTPKG) Pmtqatest
set ::notes_fh [open notes.txt w]
proc note {key value} {
    puts $::notes_fh "$key\t[string map {\\ \\\\ \n \\n} $value]"
    flush $::notes_fh
}
)TCL";

std::map<std::string, std::string> parse_notes(const std::string& text) {
    std::map<std::string, std::string> notes;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        std::size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        std::string value;
        for (std::size_t k = tab + 1; k < line.size(); ++k) {
            if (line[k] == '\\' && k + 1 < line.size()) {
                value += line[k + 1] == 'n' ? '\n' : line[k + 1];
                ++k;
            } else {
                value += line[k];
            }
        }
        notes[line.substr(0, tab)] = value;
    }
    return notes;
}

std::string read_or_empty(const std::string& path) {
    try {
        return kep::test::read_file(path);
    } catch (...) {
        return "";
    }
}

}  // namespace

TclRun run_tclsh(const std::string& workdir, const std::string& script) {
    const std::string script_path = workdir + "/test.tcl";
    kep::test::write_file(script_path, kPrelude + script + "\nclose $::notes_fh\n");
    kep::test::ChildResult r = kep::test::run_in_child(
        [&] {
            if (::chdir(workdir.c_str()) != 0) return 91;
            int out = ::open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int err = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (out < 0 || err < 0) return 92;
            ::dup2(out, 1);
            ::dup2(err, 2);
            ::setenv("PMTQA_TESTPKG", PMTQA_TESTPKG, 1);
#ifdef PMTQA_PRELOAD
            // The module carries the sanitizer instrumentation; tclsh does not, so the
            // runtime is preloaded. Leaks of the interpreter itself are not ours.
            ::setenv("LD_PRELOAD", PMTQA_PRELOAD, 1);
            std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
            if (!asan.empty()) asan += ":";
            asan += "detect_leaks=0";
            ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
#endif
            ::execl(TCLSH_PROGRAM, "tclsh8.6", "test.tcl", static_cast<char*>(nullptr));
            return 127;
        },
        60.0);
    TclRun run;
    run.exited = r.exited;
    run.exit_code = r.exit_code;
    run.out = read_or_empty(workdir + "/stdout.txt");
    run.err = read_or_empty(workdir + "/stderr.txt");
    run.notes = parse_notes(read_or_empty(workdir + "/notes.txt"));
    return run;
}

}  // namespace pmtqa_test
