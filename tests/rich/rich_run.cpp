#include "rich_run.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <unistd.h>

#include "child_process.h"
#include "temp_dir.h"

namespace rich_test {

std::string tcl_quote(const std::string& text) {
    std::string q = "\"";
    for (char c : text) {
        if (std::strchr("\\\"$[]{}", c)) q += '\\';
        q += c;
    }
    return q + "\"";
}

const std::string& TclRun::note(const std::string& key) const {
    static const std::string missing;
    auto it = notes.find(key);
    if (it == notes.end()) {
        ADD_FAILURE() << "no note \"" << key << "\"; stdout:\n" << out << "\nstderr:\n" << err;
        return missing;
    }
    return it->second;
}

namespace {

// Notes are written as key, a tab and the value with backslashes and newlines escaped.
const char* kPrelude = R"TCL(
set ::notes_fh [open notes.txt w]
proc note {key value} {
    puts $::notes_fh "$key\t[string map {\\ \\\\ \n \\n} $value]"
    flush $::notes_fh
}
proc note_items {key canvas tag} {
    set lines {}
    foreach id [$canvas find withtag $tag] {
        lappend lines "[$canvas coords $id]|[$canvas itemcget $id -fill]|[$canvas gettags $id]"
    }
    note $key [join $lines \n]
}
proc nonzero {name} {
    upvar 1 $name arr
    set out {}
    foreach i [lsort -integer [array names arr]] {
        if {$arr($i) != 0} { lappend out "$i=$arr($i)" }
    }
    return $out
}
proc use_up_descriptors {spare} {
    set ::spent {}
    while {![catch {open /dev/null r} fh]} { lappend ::spent $fh }
    for {set i 0} {$i < $spare} {incr i} {
        close [lindex $::spent end]
        set ::spent [lrange $::spent 0 end-1]
    }
}
load $::env(RICHVIEW_LIB) Kep
)TCL";

const char* kTkPrelude = R"TCL(
package require Tk
source [file join $::env(RICH_EXAMPLES) rich_windows.tcl]
rich_build_windows
set ::boxes {}
proc tk_messageBox {args} {
    lappend ::boxes $args
    return ok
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

// An Xvfb that chose a free display number itself (-displayfd); stopped when
// the test program ends.
class PrivateXvfb {
public:
    PrivateXvfb() {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
        child_ = std::make_unique<kep::test::Child>([&] {
            close(fds[0]);
            int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, STDERR_FILENO);
            std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            return 127;
        });
        close(fds[1]);
        char buf[32] = {};
        ssize_t got = read(fds[0], buf, sizeof buf - 1);
        close(fds[0]);
        if (got <= 0) throw std::runtime_error("Xvfb did not start");
        display_ = ":" + std::string(buf, static_cast<std::size_t>(got));
        while (!display_.empty() && (display_.back() == '\n' || display_.back() == ' ')) display_.pop_back();
    }
    const std::string& display() const { return display_; }

private:
    std::unique_ptr<kep::test::Child> child_;
    std::string display_;
};

}  // namespace

std::string test_display() {
    static const std::string display = [] {
        const char* d = std::getenv("DISPLAY");
        if (d != nullptr && *d != '\0') return std::string(d);
        static PrivateXvfb xvfb;
        return xvfb.display();
    }();
    return display;
}

TclRun run_tcl(const std::string& workdir, const std::string& script, WithTk tk, double timeout_s) {
    const std::string display = tk != WithTk::no ? test_display() : std::string();
    const std::string script_path = workdir + "/test.tcl";
    std::string text = kPrelude;
    if (tk == WithTk::yes) text += kTkPrelude;
    kep::test::write_file(script_path, text + script + "\nclose $::notes_fh\nexit 0\n");
    kep::test::ChildResult r = kep::test::run_in_child(
        [&] {
            if (::chdir(workdir.c_str()) != 0) return 91;
            int out = ::open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int err = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int in = ::open("/dev/null", O_RDONLY);
            if (out < 0 || err < 0 || in < 0) return 92;
            ::dup2(out, 1);
            ::dup2(err, 2);
            ::dup2(in, 0);
            ::setenv("RICHVIEW_LIB", RICHVIEW_LIB, 1);
            ::setenv("RICH_EXAMPLES", RICH_EXAMPLES, 1);
            if (!display.empty()) ::setenv("DISPLAY", display.c_str(), 1);
            // A small descriptor limit, so that a script can use up the descriptors
            // quickly to make the reader's second handle fail.
            struct rlimit fds;
            if (::getrlimit(RLIMIT_NOFILE, &fds) == 0 && fds.rlim_cur > 256) {
                fds.rlim_cur = 256;
                ::setrlimit(RLIMIT_NOFILE, &fds);
            }
#ifdef RICH_PRELOAD
            // The library carries the sanitizer instrumentation; tclsh does not, so
            // the runtime is preloaded. Leaks of the interpreter itself are not ours.
            ::setenv("LD_PRELOAD", RICH_PRELOAD, 1);
            std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
            if (!asan.empty()) asan += ":";
            asan += "detect_leaks=0";
            ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
#endif
            ::execl(TCLSH_PROGRAM, "tclsh8.6", "test.tcl", static_cast<char*>(nullptr));
            return 127;
        },
        timeout_s);
    TclRun run;
    run.exited = r.exited;
    run.exit_code = r.exit_code;
    run.timed_out = r.timed_out;
    run.out = read_or_empty(workdir + "/stdout.txt");
    run.err = read_or_empty(workdir + "/stderr.txt");
    run.notes = parse_notes(read_or_empty(workdir + "/notes.txt"));
    return run;
}

std::vector<Item> parse_items(const std::string& note) {
    std::vector<Item> items;
    std::istringstream lines(note);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        Item item;
        std::size_t bar1 = line.find('|');
        std::size_t bar2 = line.find('|', bar1 + 1);
        std::istringstream coords(line.substr(0, bar1));
        double v;
        while (coords >> v) item.coords.push_back(v);
        item.fill = line.substr(bar1 + 1, bar2 - bar1 - 1);
        std::istringstream tags(line.substr(bar2 + 1));
        std::string tag;
        while (tags >> tag) item.tags.push_back(tag);
        items.push_back(std::move(item));
    }
    return items;
}

}  // namespace rich_test
