// Speed of the outer-tracker package with Tk on an X display (DISPLAY, or a
// private Xvfb), against plain baselines in the same run:
//   evscan over the file                 vs  read(2) of the same file in 1 MiB blocks
//   evscanplot of a full crate           vs  a plain Tcl loop creating the same rectangles
// The file (1 GiB by default, KEP_BENCH_MIB to change; kept in KEP_BENCH_DIR or
// /tmp between runs) holds 64 TDCs in 4 crates with 30% of the channels hit.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <map>
#include <string>
#include <tk.h>
#include <unistd.h>
#include <vector>

#include "bench_sample.h"
#include "otrs.h"
#include "process_run.h"

namespace {

using kep::bench::read_whole;
using Sample = kep::bench::SampleFile;

const Sample& sample() {
    static const Sample s = kep::bench::sample_file(KEP_MAKE_SAMPLE, "kep-bench-otr-64tdc-4crates-occ30-",
                                                    "--feds 64 --crates 4 --occupancy 30");
    return s;
}

// The display: DISPLAY, or a private Xvfb for the run, stopped when it ends.
void ensure_display() {
    try {
        setenv("DISPLAY", kep::test::test_display().c_str(), 1);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "no display: %s\n", e.what());
    }
}

// The interpreter as otrview sets it up (Tcl, Tk, the package) with the two canvases.
Tcl_Interp* interp() {
    static Tcl_Interp* made = [] {
        ensure_display();
        Tcl_FindExecutable(nullptr);
        Tcl_Interp* i = Tcl_CreateInterp();
        if (Tcl_Init(i) != TCL_OK || Tk_Init(i) != TCL_OK || Kep_Init(i) != TCL_OK) {
            std::fprintf(stderr, "cannot start Tk: %s\n", Tcl_GetStringResult(i));
            std::exit(1);
        }
        Tcl_Eval(i, R"tcl(
            set sreset 1; set scscale 10; set sctdc 0; set evreverse 0; set tdccolor #3A5F8A
            frame .ot; canvas .ot.fed -width 280 -height 810
            frame .ot.ts; frame .ot.ts.f1; canvas .ot.ts.f1.tdc -width 650 -height 680
            pack .ot .ot.fed .ot.ts .ot.ts.f1 .ot.ts.f1.tdc
            update
        )tcl");
        return i;
    }();
    return made;
}

bool eval(const char* script) {
    if (Tcl_Eval(interp(), script) == TCL_OK) return true;
    std::fprintf(stderr, "%s: %s\n", script, Tcl_GetStringResult(interp()));
    return false;
}

// Opens the sample and scans it once, quietly, so that the drawings have data.
bool scanned() {
    static bool done = [] {
        std::string open = "evopen " + sample().path;
        std::fflush(stdout);
        int saved = dup(STDOUT_FILENO);
        int devnull = ::open("/dev/null", O_WRONLY);
        dup2(devnull, STDOUT_FILENO);
        bool ok = eval(open.c_str()) && eval("evscan");
        std::fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
        close(devnull);
        return ok;
    }();
    return done;
}

void BM_Read1MiB(benchmark::State& state) {
    const Sample& s = sample();
    for (auto _ : state) benchmark::DoNotOptimize(read_whole(s.path));
    state.SetBytesProcessed(static_cast<std::int64_t>(s.bytes) * state.iterations());
}

void BM_Evscan(benchmark::State& state) {
    const Sample& s = sample();
    if (!scanned()) return state.SkipWithError("cannot open the sample");
    for (auto _ : state)
        if (!eval("evscan")) return state.SkipWithError("evscan failed");
    state.SetBytesProcessed(static_cast<std::int64_t>(s.bytes) * state.iterations());
    state.counters["events"] = chtdc.events;
}

void BM_EvscanplotFullCrate(benchmark::State& state) {
    if (!scanned()) return state.SkipWithError("no scan");
    for (auto _ : state) {
        eval(".ot.fed delete sc");
        eval("evscanplot - - - .ot.fed");
    }
    eval("llength [.ot.fed find withtag sc]");
    state.counters["rectangles"] = std::atof(Tcl_GetStringResult(interp()));
}

// The same rectangles as evscanplot draws, created by a plain Tcl loop.
void BM_TclLoopSameRectangles(benchmark::State& state) {
    if (!scanned()) return state.SkipWithError("no scan");
    eval(".ot.fed delete sc; evscanplot - - - .ot.fed");
    eval(R"tcl(
        set ::rects {}
        foreach id [.ot.fed find withtag sc] {
            lappend ::rects {*}[.ot.fed coords $id] [.ot.fed itemcget $id -fill] [.ot.fed gettags $id]
        }
        proc draw_plain {} {
            foreach {x0 y0 x1 y1 fill tags} $::rects {
                .ot.fed create rectangle $x0 $y0 $x1 $y1 -fill $fill -outline "" -tags $tags
            }
        }
    )tcl");
    for (auto _ : state) {
        eval(".ot.fed delete sc");
        eval("draw_plain");
    }
    eval("llength [.ot.fed find withtag sc]");
    state.counters["rectangles"] = std::atof(Tcl_GetStringResult(interp()));
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (!r.error_occurred && r.iterations > 0)
                seconds[r.run_name.function_name] = r.GetAdjustedRealTime() / 1e3;
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;  // per iteration
};

}  // namespace

BENCHMARK(BM_Read1MiB)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_Evscan)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_EvscanplotFullCrate)->Unit(benchmark::kMillisecond)->MinTime(1)->UseRealTime();
BENCHMARK(BM_TclLoopSameRectangles)->Unit(benchmark::kMillisecond)->MinTime(1)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto secs = [&](const char* name) {
        auto it = reporter.seconds.find(name);
        return it == reporter.seconds.end() ? 0.0 : it->second;
    };
    const double mb = static_cast<double>(sample().bytes) / 1e6;
    std::printf("\nfile: %s, %.0f MB, %u events\n", sample().path.c_str(), mb, chtdc.events);
    if (secs("BM_Read1MiB") > 0 && secs("BM_Evscan") > 0) {
        std::printf("read(2):  %8.0f MB/s\n", mb / secs("BM_Read1MiB"));
        std::printf("evscan:   %8.0f MB/s   evscan / read(2) = %.2f\n", mb / secs("BM_Evscan"),
                    secs("BM_Read1MiB") / secs("BM_Evscan"));
    }
    if (secs("BM_TclLoopSameRectangles") > 0 && secs("BM_EvscanplotFullCrate") > 0)
        std::printf("evscanplot full crate: %.1f ms, plain Tcl loop %.1f ms, ratio %.2f\n",
                    secs("BM_EvscanplotFullCrate") * 1e3, secs("BM_TclLoopSameRectangles") * 1e3,
                    secs("BM_EvscanplotFullCrate") / secs("BM_TclLoopSameRectangles"));
    benchmark::Shutdown();
    return 0;
}
