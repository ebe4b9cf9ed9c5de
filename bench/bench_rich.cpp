// Speed of the RICH display package, loaded into a Tcl interpreter with
// `load`, against plain baselines in the same run:
//   evscan over the file      vs  read(2) of the same file in 1 MiB blocks; the
//                                 counters, the event count, max/min/sum and the
//                                 nhy and nbxy arrays are checked against a
//                                 direct decode of the file at every repetition
//   evscanplot                vs  a plain Tcl loop creating the same squares on
//   evplot of 20 events           the same canvases (both canvases compared item
//   evinit                        by item: coordinates, colours, tags)
// The file (1 GiB by default, KEP_BENCH_MIB to change; kept in KEP_BENCH_DIR or
// /tmp between runs) has 28 FEDs at 5% occupancy; the channel maps are the
// example configuration, which maps nearly every connector. The Tk rows need
// DISPLAY; KEP_BENCH_REPS sets the repetitions (at least 5).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <tk.h>
#include <unistd.h>
#include <vector>

#include "bench_display.h"
#include "bench_raw_decode.h"
#include "bench_report.h"
#include "bench_sample.h"
#include "kep.h"

namespace {

using namespace kep::bench;

constexpr int kPlotEvents = 20;

struct ScanDigest {
    std::uint64_t counts = 0;  // hits.count
    std::uint32_t nev = 0, max = 0, min = 0, sum = 0;
    std::uint64_t arrays = 0;  // nhy and nbxy
    bool operator==(const ScanDigest&) const = default;
};

std::uint64_t digest_counts(const std::uint32_t (&count)[rich::kFeds][rich::kConnectors][rich::kChannels]) {
    Fnv h;
    for (const auto& fed : count)
        for (const auto& connector : fed)
            for (std::uint32_t c : connector) h.add(c);
    return h.value();
}

std::uint64_t digest_arrays(const std::vector<double>& nhy, const std::vector<double>& nbxy) {
    Fnv h;
    for (double v : nhy) h.add(static_cast<std::uint64_t>(v));
    for (double v : nbxy) h.add(static_cast<std::uint64_t>(v));
    return h.value();
}

// What evscan (sreset 1, evmask 0) must find, from the file and the channel map's types.
ScanDigest direct_decode(const std::string& path) {
    static std::uint32_t count[rich::kFeds][rich::kConnectors][rich::kChannels];
    std::vector<double> nhy(2000), nbxy(220);
    const long events = decode_raw_file(path, rich::kRichComponent, [&](const std::vector<DecodedFed>& feds,
                                                                         std::uint16_t bx) {
        unsigned m = 0;
        for (const DecodedFed& f : feds) {
            if (f.fedid >= rich::kFeds) continue;
            for (int b = 0; b < rich::kPayloadBytes; ++b) {
                const unsigned bits = b < f.len ? f.payload[b] : 0;
                for (int t = 0; t < 8; ++t) {
                    if ((bits >> t & 1) == 0) continue;
                    ++count[f.fedid][b / 2][8 * (b % 2) + t];
                    if (rich::fedch[f.fedid][b / 2].type != 0) ++m;
                }
            }
        }
        nhy[std::min(m / 10, 1999u)] += 1;
        nbxy[std::min<unsigned>(bx, 219)] += 1;
    });
    ScanDigest d;
    d.counts = digest_counts(count);
    d.nev = static_cast<std::uint32_t>(events);
    d.min = 2147483647;
    for (int mb = 0; mb < rich::kFeds; ++mb)
        for (int k = 0; k < rich::kConnectors; ++k)
            if (rich::fedch[mb][k].type != 0)
                for (std::uint32_t c : count[mb][k]) {
                    d.sum += c;
                    d.max = std::max(d.max, c);
                    d.min = std::min(d.min, c);
                }
    d.arrays = digest_arrays(nhy, nbxy);
    return d;
}

// What the last evscan left: the package's counters and the two arrays it published.
ScanDigest scanned(Tcl_Interp* interp) {
    std::vector<double> nhy(2000), nbxy(220);
    auto element = [&](const char* array, std::size_t i) {
        const char* v = Tcl_GetVar2(interp, array, std::to_string(i).c_str(), TCL_GLOBAL_ONLY);
        return v != nullptr ? std::atof(v) : -1.0;
    };
    for (std::size_t i = 0; i < nhy.size(); ++i) nhy[i] = element("nhy", i);
    for (std::size_t i = 0; i < nbxy.size(); ++i) nbxy[i] = element("nbxy", i);
    return {digest_counts(rich::hits.count), rich::hits.nev, rich::hits.max, rich::hits.min, rich::hits.sum,
            digest_arrays(nhy, nbxy)};
}

Tcl_Interp* make_interp(bool with_tk, const std::string& config) {
    Tcl_FindExecutable(nullptr);
    Tcl_Interp* interp = Tcl_CreateInterp();
    QuietStdout quiet;
    if (Tcl_Init(interp) != TCL_OK || (with_tk && Tk_Init(interp) != TCL_OK)) {
        std::fprintf(stderr, "cannot start Tcl: %s\n", Tcl_GetStringResult(interp));
        std::exit(1);
    }
    eval_or_die(interp, std::string("load ") + RICHVIEW_LIB + " Kep");
    eval_or_die(interp, std::string("source ") + RICH_EXAMPLES + "/rich_sample.tcl");
    eval_or_die(interp, "rich_sample_config " + config + "; set config_dir " + config);
    if (with_tk) {
        eval_or_die(interp, std::string("source ") + RICH_EXAMPLES + "/rich_windows.tcl");
        eval_or_die(interp, "rich_build_windows; update");
        define_item_procs(interp);
        // evplot's "RUN WITHOUT RICH" box must not wait for anyone.
        eval_or_die(interp, "proc tk_messageBox {args} { return ok }");
    } else {
        eval_or_die(interp, "set evmap 0; set evmask 0; set evhot 0; set sreset 1");
    }
    return interp;
}

void clear_canvases(Tcl_Interp* interp) { eval_or_die(interp, ".ev.det delete all; .ev.fed delete all"); }

std::string all_items(Tcl_Interp* interp, const char* tags) {
    std::string out;
    for (const char* canvas : {".ev.det", ".ev.fed"})
        out += eval_or_die(interp, std::string("bench_items ") + canvas + " " + tags) + "\n";
    return out;
}

// evinit on empty canvases, against the plain loop creating its items.
void evinit_row(Tcl_Interp* interp) {
    auto draw = [&] {
        QuietStdout quiet;
        eval_or_die(interp, "evinit .ev.det .ev.fed $rich_mag");
    };
    clear_canvases(interp);
    draw();
    eval_or_die(interp, "set ::init_items [concat [bench_script_items .ev.det all] [bench_script_items .ev.fed all]]");
    auto items = [&] { return all_items(interp, "all"); };
    const std::vector<double> ratios =
        alternate_drawings(repetitions(), {[&] { clear_canvases(interp); }, draw, items},
                           {[&] { clear_canvases(interp); }, [&] { eval_or_die(interp, "bench_replay $::init_items"); },
                            items});
    const std::string count = eval_or_die(interp, "expr {[llength [.ev.det find all]] + [llength [.ev.fed find all]]}");
    report("rich evinit", "plain Tcl loop, same items", ratios, "measured (time)", count + " items");
    // The maps stay for the other rows; the static picture is not needed.
    clear_canvases(interp);
}

// evplot of the first events, each drawn over the last, against the plain loop
// creating the same hits and EVENT labels.
void evplot_row(Tcl_Interp* interp) {
    auto clear = [&] {
        eval_or_die(interp, ".ev.det delete ev te; .ev.fed delete ev; evgoto 1");
    };
    auto draw = [&] {
        QuietStdout quiet;
        for (int i = 0; i < kPlotEvents; ++i) eval_or_die(interp, "evplot .ev.det $rich_mag .ev.fed");
    };
    // The anchor's script: per event, the label removed and the event's items created.
    clear();
    {
        QuietStdout quiet;
        eval_or_die(interp, "set ::plot_events {}");
        for (int i = 0; i < kPlotEvents; ++i)
            eval_or_die(interp, R"tcl(
                .ev.det delete ev; .ev.fed delete ev
                evplot .ev.det $rich_mag .ev.fed
                lappend ::plot_events [concat [bench_script_items .ev.det ev] [bench_script_items .ev.fed ev] \
                                              [bench_script_items .ev.det te]]
            )tcl");
    }
    eval_or_die(interp, R"tcl(
        proc bench_plot_plain {} {
            foreach items $::plot_events {
                .ev.det delete te
                bench_replay $items
            }
        }
    )tcl");
    auto items = [&] { return all_items(interp, "ev") + all_items(interp, "te"); };
    const std::vector<double> ratios = alternate_drawings(
        repetitions(), {clear, draw, items}, {clear, [&] { eval_or_die(interp, "bench_plot_plain"); }, items});
    const std::string count = eval_or_die(interp, "expr {[llength [.ev.det find withtag ev]] + "
                                                  "[llength [.ev.fed find withtag ev]]}");
    report("rich evplot", "plain Tcl loop, same items", ratios, "measured (time)",
           count + " hits drawn over " + std::to_string(kPlotEvents) + " events");
    eval_or_die(interp, ".ev.det delete ev te; .ev.fed delete ev");
}

void evscanplot_row(Tcl_Interp* interp) {
    const char* draw_script = "evscanplot .ev.det $rich_mag 100 .ev.fed";
    auto clear = [&] { eval_or_die(interp, ".ev.det delete sc; .ev.fed delete sc"); };
    clear();
    eval_or_die(interp, draw_script);
    eval_or_die(interp, "set ::scan_items [concat [bench_script_items .ev.det sc] [bench_script_items .ev.fed sc]]");
    auto items = [&] { return all_items(interp, "sc"); };
    const std::vector<double> ratios = alternate_drawings(
        repetitions(), {clear, [&] { eval_or_die(interp, draw_script); }, items},
        {clear, [&] { eval_or_die(interp, "bench_replay $::scan_items"); }, items});
    const std::string count =
        eval_or_die(interp, "expr {[llength [.ev.det find withtag sc]] + [llength [.ev.fed find withtag sc]]}");
    report("rich evscanplot", "plain Tcl loop, same squares", ratios, "<= 1.5 (time)", count + " squares");
    clear();
}

// Every row in one pass: the package is loaded and the file opened once.
int run_rows() {
    const bool with_tk = display_for("bench_rich");
    const SampleFile sample =
        sample_file(KEP_MAKE_SAMPLE, "kep-bench-reader-rich28-occ5-", "--component rich --feds 28 --occupancy 5");
    // evopen writes the hot-channel files into the working directory.
    const char* dir = std::getenv("KEP_BENCH_DIR");
    const std::string work = std::string(dir != nullptr ? dir : "/tmp") + "/kep-bench-rich-work";
    mkdir(work.c_str(), 0755);
    if (chdir(work.c_str()) != 0) {
        std::fprintf(stderr, "cannot work in %s\n", work.c_str());
        return 1;
    }
    Tcl_Interp* interp = make_interp(with_tk, work + "/config");
    if (with_tk) {
        evinit_row(interp);
    } else {
        QuietStdout quiet;
        eval_or_die(interp, "evinit .none .none 1");  // the maps, drawn on no canvas
    }
    {
        QuietStdout quiet;
        eval_or_die(interp, "evopen " + sample.path);
    }
    const ScanDigest want = direct_decode(sample.path);
    std::printf("file: %s, %.0f MB, %u events\n", sample.path.c_str(), sample.bytes / 1e6, want.nev);

    const std::vector<double> scan = alternate(
        repetitions(),
        [&] {
            eval_or_die(interp, "evscan");
            return scanned(interp);
        },
        [&] { return read_whole(sample.path) == sample.bytes ? want : ScanDigest{}; });
    report("rich evscan", "read(2) of the file", scan, ">= 0.3 (speed)",
           "counters and statistics checked against a direct decode");

    if (with_tk) {
        evplot_row(interp);
        evscanplot_row(interp);
    }
    return 0;
}

void BM_RichCommands(benchmark::State& state) {
    for (auto _ : state) {
        if (run_rows() != 0) state.SkipWithError("the RICH rows could not run");
    }
}
BENCHMARK(BM_RichCommands)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
