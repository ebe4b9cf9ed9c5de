// Speed of the outer-tracker package against plain baselines in the same run:
//   evscan over the file            vs  read(2) of the same file in 1 MiB blocks;
//                                       the histogram is checked against a direct
//                                       decode of the file at every repetition
//   evscanplot of a full crate      vs  a plain Tcl loop creating the same
//                                       rectangles on the same canvas; both
//                                       canvases are compared item by item
// The file (1 GiB by default, KEP_BENCH_MIB to change; kept in KEP_BENCH_DIR or
// /tmp between runs) holds 64 TDCs in 4 crates with 30% of the channels hit.
// The Tk row needs DISPLAY; KEP_BENCH_REPS sets the repetitions (at least 5).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <tk.h>
#include <vector>

#include "bench_display.h"
#include "bench_raw_decode.h"
#include "bench_report.h"
#include "bench_sample.h"
#include "otrs.h"

namespace {

using namespace kep::bench;

struct ScanDigest {
    std::uint64_t counts = 0;
    std::uint32_t entries = 0;
    std::uint32_t events = 0;
    bool operator==(const ScanDigest&) const = default;
};

// The histogram of each TDC id, in id order.
using Histograms = std::map<std::uint16_t, std::vector<std::uint16_t>>;

ScanDigest digest_of(const Histograms& histograms, std::uint32_t entries, std::uint32_t events) {
    Fnv h;
    for (const auto& [fedid, counts] : histograms) {
        h.add(fedid);
        for (std::uint16_t c : counts) h.add(c);
    }
    return {h.value(), entries, events};
}

// What evscan must count, from the file itself: full (0x1002) and pair
// (0x100A) records of every TDC.
ScanDigest direct_decode(const std::string& path) {
    Histograms histograms;
    std::uint32_t entries = 0;
    auto add = [&](std::vector<std::uint16_t>& counts, unsigned ch, unsigned time) {
        ++counts[ch * OTR_TIME_BINS + time / 8];
        ++entries;
    };
    const long events = decode_raw_file(path, KEP_COMP_OTR, [&](const std::vector<DecodedFed>& feds, std::uint16_t) {
        for (const DecodedFed& f : feds) {
            auto& counts = histograms[f.fedid];
            counts.resize(OTR_CHANNELS * OTR_TIME_BINS);
            if (f.recid == OTR_RECID_FULL) {
                for (unsigned ch = 0; ch < f.len && ch < OTR_CHANNELS; ++ch)
                    if (f.payload[ch] != 0xFF) add(counts, ch, f.payload[ch]);
            } else if (f.recid == OTR_RECID_PAIRS) {
                for (unsigned k = 0; k + 1 < f.len; k += 2) {
                    const bool last = static_cast<int>(k) >= static_cast<int>(f.len) - 2;
                    if (f.payload[k] < OTR_CHANNELS && (!last || f.payload[k + 1] != 0xFF))
                        add(counts, f.payload[k], f.payload[k + 1]);
                }
            }
        }
    });
    return digest_of(histograms, entries, static_cast<std::uint32_t>(events));
}

// The histogram that the last evscan left, in the same form.
ScanDigest scanned() {
    Histograms histograms;
    for (int i = 0; i < ntdcs; ++i) {
        const auto* cells = &chtdc.counts[i][0][0];
        histograms[itotdc[i]].assign(cells, cells + OTR_CHANNELS * OTR_TIME_BINS);
    }
    return digest_of(histograms, chtdc.entries, chtdc.events);
}

Tcl_Interp* make_interp(bool with_tk) {
    Tcl_FindExecutable(nullptr);
    Tcl_Interp* interp = Tcl_CreateInterp();
    QuietStdout quiet;
    if (Tcl_Init(interp) != TCL_OK || (with_tk && Tk_Init(interp) != TCL_OK) || Kep_Init(interp) != TCL_OK) {
        std::fprintf(stderr, "cannot start Tcl: %s\n", Tcl_GetStringResult(interp));
        std::exit(1);
    }
    eval_or_die(interp, "set sreset 1; set scscale 10; set sctdc 0; set evreverse 0; set tdccolor #3A5F8A");
    if (with_tk) {
        eval_or_die(interp, R"tcl(
            frame .ot; canvas .ot.fed -width 280 -height 810
            frame .ot.ts; frame .ot.ts.f1; canvas .ot.ts.f1.tdc -width 650 -height 680
            pack .ot .ot.fed .ot.ts .ot.ts.f1 .ot.ts.f1.tdc
            update
        )tcl");
        define_item_procs(interp);
    }
    return interp;
}

// Every row in one pass: the file is opened once.
int run_rows() {
    const bool with_tk = display_for("bench_otr");
    const SampleFile sample =
        sample_file(KEP_MAKE_SAMPLE, "kep-bench-otr-64tdc-4crates-occ30-", "--feds 64 --crates 4 --occupancy 30");
    Tcl_Interp* interp = make_interp(with_tk);
    {
        QuietStdout quiet;
        eval_or_die(interp, "evopen " + sample.path);
    }
    const ScanDigest want = direct_decode(sample.path);
    std::printf("file: %s, %.0f MB, %u events, %u hits\n", sample.path.c_str(), sample.bytes / 1e6, want.events,
                want.entries);

    const std::vector<double> scan = alternate(
        repetitions(),
        [&] {
            QuietStdout quiet;
            eval_or_die(interp, "evscan");
            return scanned();
        },
        [&] { return read_whole(sample.path) == sample.bytes ? want : ScanDigest{}; });
    report("otr evscan", "read(2) of the file", scan, ">= 0.3 (speed)", "histogram checked against a direct decode");

    if (with_tk) {
        // The anchor creates the rectangles that evscanplot drew first.
        {
            QuietStdout quiet;
            eval_or_die(interp, ".ot.fed delete sc; evscanplot - - - .ot.fed");
        }
        eval_or_die(interp, "set ::rects [bench_script_items .ot.fed sc]");
        auto items = [&] { return eval_or_die(interp, "bench_items .ot.fed sc"); };
        auto clear = [&] { eval_or_die(interp, ".ot.fed delete sc"); };
        const std::vector<double> plot = alternate_drawings(
            repetitions(),
            {clear,
             [&] {
                 QuietStdout quiet;
                 eval_or_die(interp, "evscanplot - - - .ot.fed");
             },
             items},
            {clear, [&] { eval_or_die(interp, "bench_replay $::rects"); }, items});
        const std::string count = eval_or_die(interp, "llength [.ot.fed find withtag sc]");
        report("otr evscanplot", "plain Tcl loop, same rectangles", plot, "<= 1.5 (time)", count + " rectangles");
    }
    return 0;
}

void BM_OtrCommands(benchmark::State& state) {
    for (auto _ : state) {
        if (run_rows() != 0) state.SkipWithError("the outer-tracker rows could not run");
    }
}
BENCHMARK(BM_OtrCommands)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
