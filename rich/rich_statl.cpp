// evstatl: what lies under the pointer on the detector canvas ".ev.det" or the
// electronics canvas ".ev.fed": the channel is found through the channel maps,
// its ASD framed on both canvases, and described in one line.
#include <cstdio>

#include "kep.h"
#include "rich_hv.h"
#include "rich_util.h"

namespace rich {
namespace {

// The electronics address and detector place of one channel.
struct Channel {
    int mb, db, con, sm, r, c, asd, ch;
    int k() const { return 16 * db + con; }
};

// A magenta frame one unit outside the item's box; none when the item is gone
// (its coords give nothing to read).
void frame(Tcl_Interp* interp, const char* canvas, const char* coords_cmd, long item) {
    eval(interp, coords_cmd, item);
    float x0, y0, x1, y1;
    if (std::sscanf(Tcl_GetStringResult(interp), " %f %f %f %f ", &x0, &y0, &x1, &y1) != 4) return;
    eval(interp, "%s create rectangle %f %f %f %f -fill \"\" -outline #FF00FF -width 2 -tags \"hl\"", canvas, x0 - 1,
         y0 - 1, x1 + 1, y1 + 1);
}

void frame_fed(Tcl_Interp* interp, int item) { frame(interp, ".ev.fed", ".ev.fed coords %ld", item); }
void frame_det(Tcl_Interp* interp, int item) { frame(interp, ".ev.det", ".ev.det coords %ld", item); }

std::string address(const Channel& a) {
    char text[128];
    std::snprintf(text, sizeof text, "mb:%2d db:%d con:%2d sm:%2d r:%2d c:%d asd:%d ch:%2d", a.mb, a.db, a.con, a.sm,
                  a.r, a.c, a.asd, a.ch);
    return text;
}

std::string scan_count(const Channel& a) {
    char text[32];
    std::snprintf(text, sizeof text, " entr:%ld", static_cast<long>(hits.count[a.mb][a.k()][a.ch]));
    return text;
}

// Detector canvas: the status line, or "" when the position names no mapped channel.
std::string on_detector(Tcl_Interp* interp, int x, int y, float mag, bool with_count) {
    // No whole magnification to divide by (below 1, or not a number); one beyond
    // the int range leaves every position left of the detector.
    if (!(mag >= 1.0f) || mag >= 2147483648.0f) return "";
    const long long m = static_cast<long long>(mag);
    // Positions are taken in 64 bits: the most negative int minus the border stays a number.
    const long long x_units = x / m - 4, y_units = y / m - 17;
    if (x_units < 0 || x_units > 342 || y_units < 0 || y_units > 275) return "";
    const int X = static_cast<int>(x_units), Y = static_cast<int>(y_units);
    Channel a{};
    a.sm = X / 49 + 7 * (Y / 138);
    a.c = (X % 49) / 8;
    const int r0 = (Y % 138) / 8;
    const int px = (X % 49) % 8, py = (Y % 138) % 8;
    if (a.c > 5 || r0 > 15) return "";  // between supermodules
    a.r = 15 - r0;

    const fplslot& slot = fplch[a.sm][a.c][a.r];
    const char* serial = slot.serial_no[px / 4][1 - py / 4];
    Tcl_SetVar(interp, "pmtsntmp", serial, TCL_GLOBAL_ONLY);
    if (slot.type == 4) {
        a.asd = 0;
        a.ch = m4c[px / 2][py / 2];
    } else if (slot.type == 16) {
        a.asd = m16a[px][py];
        a.ch = m16c[px][py];
    } else {
        return "";
    }
    a.mb = slot.mb[a.asd];
    if (a.mb == -1) return "";
    a.db = slot.k[a.asd] / 16;
    a.con = slot.k[a.asd] % 16;

    frame_fed(interp, slot.feditem[a.asd]);
    frame_det(interp, fedch[a.mb][a.k()].detitem);
    const int hv = hvslow(serial);
    const int hvch = hvslowChannel(serial);
    char tube[64];
    std::snprintf(tube, sizeof tube, " hv:%3d hvch%3d", hv, hvch);
    return address(a) + " SN:" + serial + tube + (with_count ? scan_count(a) : "");
}

// Electronics canvas: the status line, or "" when the position names no mapped channel.
std::string on_electronics(Tcl_Interp* interp, int x, int y, bool with_count) {
    // In 64 bits: the most negative int minus the margin stays a number.
    const long long x_px = static_cast<long long>(x) - 3, y_px = static_cast<long long>(y) - 5;
    if (x_px < 0 || y_px < 0 || x_px >= 280) return "";
    const int X = static_cast<int>(x_px), Y = static_cast<int>(y_px);
    Channel a{};
    a.mb = 2 * (Y / 52) + X / 140;
    a.con = (Y % 52) / 3;
    a.db = (X % 140) / 34;
    a.ch = ((X % 140) % 34) / 2;
    if (a.mb > 27 || a.db > 3 || a.con > 15 || a.ch > 15) return "";  // a gap, or below the last FED
    const fedchrec& rec = fedch[a.mb][a.k()];
    if (rec.type == 0) return "";
    a.sm = rec.sm;
    a.r = rec.r;
    a.c = rec.c;
    a.asd = rec.asd;

    frame_det(interp, rec.detitem);
    frame_fed(interp, fplch[a.sm][a.c][a.r].feditem[a.asd]);
    return address(a) + (with_count ? scan_count(a) : "");
}

}  // namespace
}  // namespace rich

int Kep_evstatl(ClientData, Tcl_Interp* interp, int argc, const char* argv[]) {
    using namespace rich;
    static const char* const usage = "evstatl which x y ?mag?";
    int which, x, y;
    if (argc < 4 || !parse_int(argv[1], which) || !parse_int(argv[2], x) || !parse_int(argv[3], y))
        return usage_error(interp, usage);
    float mag = 0;
    if (which == 0 && (argc < 5 || !parse_float(argv[4], mag))) return usage_error(interp, usage);
    int new_scan;
    if (!global_int(interp, "new_scan", new_scan)) return TCL_ERROR;

    eval(interp, ".ev.det delete hl");
    eval(interp, ".ev.fed delete hl");
    std::string line;
    if (which == 0)
        line = on_detector(interp, x, y, mag, new_scan == 0);
    else if (which == 1)
        line = on_electronics(interp, x, y, new_scan == 0);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(line.c_str(), -1));
    return TCL_OK;
}
