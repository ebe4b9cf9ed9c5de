// evscanplot: the scan counters as an occupancy map in 17 colour levels, on the
// detector canvas at the places of the event hits and, unless evmap is set, on
// the electronics canvas.
#include <cstdio>
#include <memory>
#include <string>

#include "display_canvas.h"
#include "kep.h"
#include "rich_util.h"

namespace rich {
namespace {

// Colour level of a count against the connector's full scale: 16 c / s
// truncated, turned round by evreverse, held to 0..16. A quotient that is not
// finite or does not fit an int is level 0.
int level_of(std::uint32_t c, float s, bool reverse) {
    bool valid;
    int level = scaled_level(c, 16.0, s, valid);
    if (!valid) return 0;
    if (reverse) level ^= 15;
    if (level > 16) level = 16;
    if (level < 0) level = 0;
    return level;
}

struct Scale {
    float norm_pct;  // full scale S
    bool m4norm;
    bool reverse;
    bool map;  // evmap: detector canvas only, every channel drawn
};

// The words of the squares: the two canvases' commands and, per level, the
// fill "#<colour>" and the tags "sc c<level>".
struct Squares {
    display::RectangleCommand det;
    display::RectangleCommand fed;
    std::unique_ptr<display::TclValue> fill[17];
    std::unique_ptr<display::TclValue> tags[17];
    Squares(const char* det_canvas, const char* fed_canvas) : det(det_canvas), fed(fed_canvas) {
        for (int level = 0; level < 17; ++level) {
            fill[level] = std::make_unique<display::TclValue>((std::string("#") + sccolor[level]).c_str());
            tags[level] = std::make_unique<display::TclValue>(("sc c" + std::to_string(level)).c_str());
        }
    }
};

void draw_connector(Tcl_Interp* interp, Squares& squares, float mag, const Scale& sc, int mb, int k) {
    const fedchrec& rec = fedch[mb][k];
    const float s = sc.m4norm && rec.type == 4 ? 4 * sc.norm_pct : sc.norm_pct;
    for (int ch = 0; ch < kChannels; ++ch) {
        const std::uint32_t c = hits.count[mb][k][ch];
        if (c == 0 && !sc.map) continue;
        const int level = level_of(c, s, sc.reverse);
        Tcl_Obj* fill = squares.fill[level]->get();
        Tcl_Obj* tags = squares.tags[level]->get();
        if (!sc.map) squares.fed.create(interp, rec.fx + 2 * ch, rec.fy, rec.fx + 2 * ch + 2, rec.fy + 2, fill, tags);
        ChannelSquare sq;
        if (!channel_square(rec, ch, sq)) continue;
        squares.det.create(interp, static_cast<double>(static_cast<float>(sq.x) * mag),
                           static_cast<double>(static_cast<float>(sq.y) * mag),
                           static_cast<double>(static_cast<float>(sq.x + sq.size) * mag),
                           static_cast<double>(static_cast<float>(sq.y + sq.size) * mag), fill, tags);
    }
}

}  // namespace
}  // namespace rich

int Kep_evscanplot(ClientData, Tcl_Interp* interp, int argc, const char* argv[]) {
    using namespace rich;
    static const char* const usage = "evscanplot detCanvas mag pct ?fedCanvas?";
    float mag, pct;
    if (argc < 4 || !parse_float(argv[2], mag) || !parse_float(argv[3], pct)) return usage_error(interp, usage);
    float evnorm, evm4norm;
    int evreverse, evmap;
    if (!global_float(interp, "evnorm", evnorm) || !global_float(interp, "evm4norm", evm4norm) ||
        !global_int(interp, "evreverse", evreverse) || !global_int(interp, "evmap", evmap))
        return TCL_ERROR;
    if (evmap == 0 && argc < 5) return usage_error(interp, usage);
    // Without the electronics canvas its command is never evaluated.
    Squares squares(argv[1], evmap == 0 ? argv[4] : "");

    const float norm = static_cast<float>(evnorm != 0 ? hits.nev : hits.max);
    const Scale sc{norm * pct / 100, evm4norm != 0, evreverse != 0, evmap != 0};
    for (int mb = 0; mb < kFeds; ++mb)
        for (int k = 0; k < kConnectors; ++k) draw_connector(interp, squares, mag, sc, mb, k);

    // Before any event was scanned the average is 0, not 0 / 0.
    const double avg = hits.nev != 0 ? static_cast<double>(hits.sum) / hits.nev : 0.0;
    char text[160];
    std::snprintf(text, sizeof text, "scan: #events=%lu avg=%.2f channel: max=%lu min=%lu",
                  static_cast<unsigned long>(hits.nev), avg, static_cast<unsigned long>(hits.max),
                  static_cast<unsigned long>(hits.min));
    Tcl_SetObjResult(interp, Tcl_NewStringObj(text, -1));
    return TCL_OK;
}
