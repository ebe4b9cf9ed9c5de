// Whole-file scan into per-channel time histograms, and its two drawings: the
// crate as a grey-level picture and one TDC as bar charts.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "otrs.h"
#include "otrs_count.h"
#include "otrs_util.h"

using otr::eval;
using otr::say;

namespace {

// Index of a TDC id, given out in the order the TDCs are met. OTR_NO_INDEX
// when the tables are full: that TDC is not counted (and said so once per scan).
std::uint16_t index_of(std::uint16_t fedid, bool& warned) {
    // Ids already met are answered from tdctoi at once; only an unmapped id goes on to get a new
    // index.
    std::uint16_t index = tdctoi[fedid];
    if (index != OTR_NO_INDEX) return index;
    // A full table leaves the id unmapped, so each later record of that TDC is dropped again;
    // warned is shared by the whole scan, so the message appears only for the first such id.
    if (ntdcs >= OTR_MAX_TDCS) {
        if (!warned) say("more than %d TDCs: TDC %X and later new ones are not counted\n", OTR_MAX_TDCS, fedid);
        warned = true;
        return OTR_NO_INDEX;
    }
    say("new TDC found: %X\n", fedid);
    // Indices follow the order of first appearance, and both maps are kept in step: TDC 301 met
    // first and 302 next get 0 and 1, and itotdc[1] gives back 302.
    index = static_cast<std::uint16_t>(ntdcs++);
    itotdc[index] = fedid;
    tdctoi[fedid] = index;
    return index;
}

// Full scale of the drawings: the last scan's events times scscale percent.
float full_scale(float scscale) {
    // Worked in double before the cast: 2000 events with scscale 50 give a full scale of 1000.
    return static_cast<float>(static_cast<double>(chtdc.events) * static_cast<double>(scscale) / 100.0);
}

}  // namespace

int Kep_evscan(ClientData, Tcl_Interp* interp, int, const char*[]) {
    int sreset;
    if (!otr::global_int(interp, "sreset", sreset)) return TCL_ERROR;
    Tcl_ResetResult(interp);
    if (!otr::data_file_ready("evscan")) return TCL_ERROR;
    if (reopen_data_file() != 0) {
        say("evscan: cannot open the data file a second time\n");
        return TCL_ERROR;
    }
    // Event and entry counts restart on every scan, but the histograms are cleared only when
    // sreset is nonzero; with sreset 0 the counts pile up over scans while full_scale uses only
    // this scan's events.
    chtdc.entries = 0;
    chtdc.events = 0;
    if (sreset != 0) std::memset(chtdc.counts, 0, sizeof chtdc.counts);

    bool warned = false;
    // Each nonzero return is the number of records of one event placed in fedr; a return of 0 ends
    // the scan.
    for (int n; (n = get_nextev(fedr, OTR_MAX_TDCS, KEP_COMP_OTR, 0)) != 0;) {
        for (int i = 0; i < n; ++i) {
            std::uint16_t index = index_of(fedr[i].fedid, warned);
            if (index != OTR_NO_INDEX) chtdc.entries += otr::count_record(fedr[i], chtdc.counts[index]);
        }
        ++chtdc.events;
    }

    // A failed close is reported as an error although the histograms are already filled.
    if (reclose_data_file() != 0) {
        say("evscan: cannot close the second handle of the data file\n");
        return TCL_ERROR;
    }
    say("evt=%d, ent=%d\n", static_cast<int>(chtdc.events), static_cast<int>(chtdc.entries));
    return TCL_OK;
}

int Kep_evscanplot(ClientData, Tcl_Interp* interp, int argc, const char* argv[]) {
    if (argc < 5) return otr::usage_error(interp, "evscanplot any any any crateCanvas");
    const char* crate_canvas = argv[4];
    float scscale;
    unsigned sctdc;
    int evreverse;
    if (!otr::global_float(interp, "scscale", scscale) || !otr::global_hex(interp, "sctdc", sctdc) ||
        !otr::global_int(interp, "evreverse", evreverse))
        return TCL_ERROR;

    const float norm = full_scale(scscale);
    // The crate shown: the first from sctdc upward, wrapping after 0xFF, that has
    // a TDC in slot 1. Every crate is tried at most once.
    unsigned st = (sctdc & 0xFF) * 256 + 1;
    // The search steps one crate (256 ids) at a time: sctdc 3 tries 301, 401, ..., FF01, wraps to
    // 1, then 101 and 201; tries stops the loop after 256 crates.
    int tries = 0;
    while (tdctoi[st] == OTR_NO_INDEX && ++tries < 256) st = (st + 256) % 65536;
    // Without a TDC in slot 1 of any crate nothing is drawn and sctdc is left as it was, but the
    // result string is still set.
    if (tdctoi[st] != OTR_NO_INDEX) {
        char crate[16];
        // Written back in hex, so the next call and evtdcplot start from this crate.
        std::snprintf(crate, sizeof crate, "%X", st / 256);
        Tcl_SetVar(interp, "sctdc", crate, TCL_GLOBAL_ONLY);
        say("norm=%f, st=%X\n", static_cast<double>(norm), st);

        // "#<sccolor>" and "sc c<level>" of every level
        std::unique_ptr<otr::TclValue> level_fill[17];
        std::unique_ptr<otr::TclValue> level_tags[17];
        // Made once and reused by every rectangle: levels 0 to 15 take the first sixteen sccolor
        // entries, level 16 the last one.
        for (int q = 0; q < 17; ++q) {
            level_fill[q] = std::make_unique<otr::TclValue>((std::string("#") + sccolor[q]).c_str());
            level_tags[q] = std::make_unique<otr::TclValue>(("sc c" + std::to_string(q)).c_str());
        }
        otr::RectangleCommand pixel(crate_canvas);

        // Row i is TDC st + i, that is slots 1 to 16 of the crate; its 128 channels are drawn as 8
        // groups j of 16 channels k.
        for (int i = 0; i < 16; ++i) {
            const std::uint16_t index = tdctoi[st + static_cast<unsigned>(i)];
            if (index == OTR_NO_INDEX) continue;
            for (int j = 0; j < 8; ++j)
                for (int k = 0; k < 16; ++k)
                    for (int l = 0; l < OTR_TIME_BINS; ++l) {
                        const unsigned c = chtdc.counts[index][16 * j + k][l];
                        if (c == 0) continue;
                        bool valid;
                        int q = otr::scaled_level(c, 16.0, norm, valid);
                        if (valid) {
                            // Reversal spares level 16, and the clamp keeps a valid level inside
                            // the 17 prepared values.
                            if (evreverse != 0 && q >= 0 && q <= 15) q = 15 - q;
                            q = std::clamp(q, 0, 16);
                        }
                        // One pixel per time bin, 34 per group, 3 per channel and 50 per TDC: j 2,
                        // l 3, i 1, k 4 give a rectangle from (76, 67) to (77, 69).
                        const int x = 34 * j + l + 5;
                        const int y = 50 * i + 3 * k + 5;
                        pixel.create(interp, x, y, x + 1, y + 2, level_fill[q]->get(), level_tags[q]->get());
                    }
        }
    }

    const double avg = chtdc.events != 0 ? static_cast<double>(chtdc.entries) / chtdc.events : 0.0;
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("scan: #events=%u avg=%.2f channel:", chtdc.events, avg));
    return TCL_OK;
}

int Kep_evtdcplot(ClientData, Tcl_Interp* interp, int argc, const char* argv[]) {
    int slot;
    if (argc < 3 || !otr::parse_int(argv[2], slot)) return otr::usage_error(interp, "evtdcplot tdcCanvas slot");
    const char* tdc_canvas = argv[1];
    float scscale;
    unsigned sctdc;
    if (!otr::global_float(interp, "scscale", scscale) || !otr::global_hex(interp, "sctdc", sctdc))
        return TCL_ERROR;

    // These fixed widgets are cleared of the previous bars and highlight, whatever canvas argv[1]
    // names.
    eval(interp, ".ot.ts.f1.tdc delete ht");
    eval(interp, ".ot.fed delete hl");
    const float norm = full_scale(scscale);
    // A slot outside 0 to 15 falls back to 0; sctdc 3 with slot 2 selects TDC 303, which is row 2
    // of the crate picture.
    if (slot < 0 || slot > 15) slot = 0;
    const unsigned id = (sctdc & 0xFF) * 256 + 1 + static_cast<unsigned>(slot);
    // The frame spans row slot of the crate picture, whose rows start at 50 * slot + 5.
    eval(interp, ".ot.fed create rectangle %d %d %d %d -fill \"\" -outline #FFFF00 -width 2 -tags \"hl\"", 4,
         50 * slot + 4, 276, 50 * slot + 53);

    int sums[8][OTR_TIME_BINS] = {};
    const std::uint16_t index = tdctoi[id];
    if (index != OTR_NO_INDEX) {
        otr::RectangleCommand bar(tdc_canvas);
        const otr::TclValue black("#000000");
        const otr::TclValue tags("ht");
        for (int j = 0; j < 8; ++j)
            for (int k = 0; k < 16; ++k)
                for (int l = 0; l < OTR_TIME_BINS; ++l) {
                    const unsigned c = chtdc.counts[index][16 * j + k][l];
                    if (c == 0) continue;
                    bool valid;
                    // Heights run from 0 to 32; each bar rises from its channel's baseline 35 * k
                    // + 52 and is two pixels wide per time bin.
                    const int h = std::clamp(otr::scaled_level(c, 32.0, norm, valid), 0, 32);
                    sums[j][l] += h;
                    const int x = 76 * j + 2 * l + 40;
                    bar.create(interp, x, 35 * k + 52, x + 2, 35 * k + 52 - h, black.get(), tags.get());
                }
        for (int j = 0; j < 8; ++j)
            for (int l = 0; l < OTR_TIME_BINS; ++l) {
                // The bottom row shows each group's heights summed over its 16 channels and
                // divided by 8: at most 16 * 32 / 8 = 64 pixels above 664.
                const int v = std::clamp(sums[j][l] / 8, 0, 64);
                const int x = 76 * j + 2 * l + 40;
                bar.create(interp, x, 664, x + 2, 664 - v, black.get(), tags.get());
            }
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}
