// What the benchmarks of the two display packages share: the X display they
// need for their Tk rows, their commands' chatter kept off the report, canvas
// items written out for comparison, and runs of a drawing against a plain Tcl
// loop in which only the drawing itself is timed.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <string>
#include <tcl.h>
#include <unistd.h>
#include <vector>

#include "bench_report.h"

namespace kep::bench {

// The Tk rows need an X display; without one they are skipped, with a line
// that says so (./build.sh bench provides one).
inline bool display_for(const char* program) {
    const char* d = std::getenv("DISPLAY");
    if (d != nullptr && *d != '\0') return true;
    std::printf("%s: DISPLAY is not set: the Tk rows are skipped (./build.sh bench provides a display)\n", program);
    return false;
}

// Standard output sent to /dev/null while the object lives: the commands'
// diagnostics would otherwise flood the report.
class QuietStdout {
public:
    QuietStdout() {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    ~QuietStdout() {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    int saved_;
};

// Evaluates a script; a failure ends the benchmark, whose figures would mean nothing.
inline std::string eval_or_die(Tcl_Interp* interp, const std::string& script) {
    if (Tcl_Eval(interp, script.c_str()) != TCL_OK) {
        std::fprintf(stderr, "benchmark: %s: %s\n", script.substr(0, 200).c_str(), Tcl_GetStringResult(interp));
        std::exit(1);
    }
    return Tcl_GetStringResult(interp);
}

// Defines `bench_items canvas tag`: every item of the tag in creation order as
// "type x0 y0 ...|fill|tags", and `bench_replay canvas items`, which creates
// such items again with a plain loop (rectangles without outline, texts with
// their anchor and font). Both sides of a drawing row are compared through the
// first; the plain loop of the anchor is the second.
inline void define_item_procs(Tcl_Interp* interp) {
    eval_or_die(interp, R"tcl(
        proc bench_items {canvas tag} {
            set out {}
            foreach id [$canvas find withtag $tag] {
                set type [$canvas type $id]
                set line "$type [$canvas coords $id]|[$canvas itemcget $id -fill]|[$canvas gettags $id]"
                if {$type eq "text"} {
                    append line "|[$canvas itemcget $id -text]|[$canvas itemcget $id -anchor]|[$canvas itemcget $id -font]"
                } else {
                    append line "|[$canvas itemcget $id -outline]"
                }
                lappend out $line
            }
            join $out \n
        }
        # The items of `bench_items` as a flat list for the loop below:
        # canvas type coords fill tags text anchor font.
        proc bench_script_items {canvas tag} {
            set out {}
            foreach id [$canvas find withtag $tag] {
                set type [$canvas type $id]
                set text {}; set anchor {}; set font {}
                if {$type eq "text"} {
                    set text [$canvas itemcget $id -text]
                    set anchor [$canvas itemcget $id -anchor]
                    set font [$canvas itemcget $id -font]
                }
                lappend out $canvas $type [$canvas coords $id] [$canvas itemcget $id -fill] \
                    [$canvas gettags $id] $text $anchor $font
            }
            return $out
        }
        proc bench_replay {items} {
            foreach {canvas type coords fill tags text anchor font} $items {
                if {$type eq "text"} {
                    $canvas create text {*}$coords -text $text -fill $fill -anchor $anchor -font $font -tags $tags
                } else {
                    $canvas create $type {*}$coords -fill $fill -outline "" -tags $tags
                }
            }
        }
    )tcl");
}

// One side of a drawing row: `prepare` (not timed) clears what the last
// repetition drew, `draw` (timed) draws, `result` (not timed) says what is on
// the canvases.
struct DrawingSide {
    std::function<void()> prepare;
    std::function<void()> draw;
    std::function<std::string()> result;
};

// Runs the system and the anchor alternately, at least kMinRepetitions times;
// aborts when they leave different items. Returns the time ratios
// system / anchor (below 1: the system is faster).
inline std::vector<double> alternate_drawings(int repetitions, const DrawingSide& system, const DrawingSide& anchor) {
    std::vector<double> ratios;
    for (int i = 0; i < std::max(repetitions, kMinRepetitions); ++i) {
        system.prepare();
        const double t_system = seconds_of(system.draw);
        const std::string got = system.result();
        anchor.prepare();
        const double t_anchor = seconds_of(anchor.draw);
        const std::string want = anchor.result();
        if (got != want || got.empty()) {
            std::fprintf(stderr, "benchmark: the system and its anchor drew different items (or none)\n");
            std::abort();
        }
        ratios.push_back(t_system / t_anchor);
    }
    return ratios;
}

// Repetitions from KEP_BENCH_REPS, at least kMinRepetitions.
inline int repetitions() {
    const char* text = std::getenv("KEP_BENCH_REPS");
    const int n = text != nullptr ? std::atoi(text) : 7;
    return std::max(n, kMinRepetitions);
}

}  // namespace kep::bench
