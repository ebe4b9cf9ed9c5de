// evplot: the next event of the data file as hits on the detector canvas and,
// unless evmap is set, on the electronics canvas.
#include "display_canvas.h"
#include "kep.h"
#include "rich_util.h"

namespace rich {
namespace {

// The words of the hit squares. Their fill is $evcolor, read in the caller's
// scope for every square as the script's substitution would; while it cannot
// be read, the square goes the way of the formatted script, which fails.
struct HitSquares {
    display::RectangleCommand det;
    display::RectangleCommand fed;
    const std::string det_word;  // canvas paths as one Tcl word, for the script
    const std::string fed_word;
    display::TclValue tags{"ev"};
    HitSquares(const char* det_canvas, const char* fed_canvas)
        : det(det_canvas), fed(fed_canvas), det_word(tcl_word(det_canvas)), fed_word(tcl_word(fed_canvas)) {}
};

Tcl_Obj* evcolor(Tcl_Interp* interp) { return Tcl_GetVar2Ex(interp, "evcolor", nullptr, 0); }

// One mapped hit: a square on the detector canvas (2 x 2 units for M4, 1 x 1
// for M16, times mag) and one of 2 x 2 pixels on the connector's strip.
// False for a connector whose tube type draws nothing.
bool draw_hit(Tcl_Interp* interp, HitSquares& squares, bool with_fed, float mag, const fedchrec& rec, int ch) {
    ChannelSquare sq;
    if (!channel_square(rec, ch, sq)) return false;
    const float x0 = static_cast<float>(sq.x) * mag, y0 = static_cast<float>(sq.y) * mag;
    const float x1 = static_cast<float>(sq.x + sq.size) * mag, y1 = static_cast<float>(sq.y + sq.size) * mag;
    if (Tcl_Obj* fill = evcolor(interp)) {
        const display::TclValue held(fill);  // the canvas may change the variable
        squares.det.create(interp, double{x0}, double{y0}, double{x1}, double{y1}, fill, squares.tags.get());
    } else {
        eval(interp, "%s create rectangle %f %f %f %f -fill $evcolor -outline \"\" -tags \"ev\"",
             squares.det_word.c_str(), x0, y0, x1, y1);
    }
    if (!with_fed) return true;
    const int fx = rec.fx + 2 * ch;
    if (Tcl_Obj* fill = evcolor(interp)) {
        const display::TclValue held(fill);
        squares.fed.create(interp, fx, rec.fy, fx + 2, rec.fy + 2, fill, squares.tags.get());
    } else {
        eval(interp, "%s create rectangle %d %d %d %d -fill $evcolor -outline \"\" -tags \"ev\"",
             squares.fed_word.c_str(), fx, rec.fy, fx + 2, rec.fy + 2);
    }
    return true;
}

}  // namespace
}  // namespace rich

int Kep_evplot(ClientData, Tcl_Interp* interp, int argc, const char* argv[]) {
    using namespace rich;
    static const char* const usage = "evplot detCanvas mag ?fedCanvas?";
    float mag;
    if (argc < 3 || !parse_float(argv[2], mag)) return usage_error(interp, usage);
    int evmap, evmask;
    if (!global_int(interp, "evmap", evmap) || !global_int(interp, "evmask", evmask)) return TCL_ERROR;
    if (evmap == 0 && argc < 4) return usage_error(interp, usage);
    // Without the electronics canvas its command is never evaluated.
    HitSquares squares(argv[1], evmap == 0 ? argv[3] : "");
    Tcl_ResetResult(interp);

    const int n = get_nextev(fedr, kFeds, kRichComponent, 1);
    if (n == 0) {
        // The box's answer is the result; the current event stays.
        eval(interp, "tk_messageBox -message \"RUN WITHOUT RICH\" -icon warning -type ok");
        return TCL_OK;
    }

    const unsigned bx0 = fedr[0].bxn;
    int nhits = 0;
    for (int i = 0; i < n; ++i) {
        fedrec& rec = fedr[i];
        if (rec.fedid >= kFeds) continue;
        if (evmask != 0) mask_hot(rec.fedid, rec.payload);
        if (rec.bxn != bx0) say("bx=%d, bxn=%d\n", bx0, rec.bxn);
        for (int b = 0; b < kPayloadBytes; ++b) {
            const unsigned bits = rec.payload[b];
            if (bits == 0) continue;
            for (int t = 0; t < 8; ++t) {
                if ((bits & (1u << t)) == 0) continue;
                const fedchrec& conn = fedch[rec.fedid][hit_connector(b)];
                if (draw_hit(interp, squares, evmap == 0, mag, conn, hit_channel(b, t))) ++nhits;
            }
        }
    }

    eval(interp, ".ev.tb.curev delete 0 end ");
    eval(interp, ".ev.tb.curev insert 0 \"%d\" ", curev);
    // The words are printed as the 32-bit values they are. evmag is braced in its
    // expressions so that its value is only ever taken as a number.
    eval(interp,
         ".ev.det delete te ; set ura [clock format %d -format \"%%a %%b %%d %%H:%%M:%%S %%Y\"] ; "
         ".ev.det create text [expr {$evmag*345}] [expr {$evmag*10}] -text \"EVENT: %ld %d %d $ura\" "
         "-fill \"#c0c000\" -anchor e -font $tfont -tags te ",
         static_cast<std::int32_t>(kepata.time), static_cast<long>(static_cast<std::int32_t>(logh.evt)),
         static_cast<std::int32_t>(kepata.word0), static_cast<std::int32_t>(kepata.word24));

    Tcl_SetObjResult(interp, Tcl_ObjPrintf("evplot: event#=%d #hits=%d #feds=%d bx=%d", curev, nhits, n,
                                           static_cast<int>(static_cast<std::int16_t>(kepata.bx))));
    ++curev;
    return TCL_OK;
}
