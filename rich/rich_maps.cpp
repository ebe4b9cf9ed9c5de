// evinit: the channel maps of the RICH photon detector from the four map files
// in config_dir, and the static picture of both canvases.
//
// Places come in two numberings. The files (ASD.dat, pm.dat) number
// supermodules 0..13 as built; the tables and canvases use the display
// numbering, in which supermodule s >= 7 becomes 20 - s with its rows and
// columns mirrored, so that the second row of supermodules is shown turned by
// 180 degrees.
#include <cstring>
#include <string>

#include "kep.h"
#include "rich_util.h"

namespace rich {
namespace {

// Corner of a supermodule box and of a tube group on the detector canvas, in
// units before magnification (display numbering).
int sm_x(int sm) { return 49 * (sm % 7) + 4; }
int sm_y(int sm) { return 138 * (sm / 7) + 17; }
int group_x(int sm, int c) { return sm_x(sm) + 8 * c; }
int group_y(int sm, int r) { return 138 * (sm / 7) + 137 - 8 * r; }
// Corner of a connector's strip on the electronics canvas, in pixels.
int strip_x(int mb, int k) { return 34 * (k / 16) + 3 + 140 * (mb % 2); }
int strip_y(int mb, int k) { return 3 * (k % 16) + 5 + 52 * (mb / 2); }

bool in_range(int v, int lo, int hi) { return v >= lo && v <= hi; }

// A command's result read as an item number; the item keeps its old number
// when the command left something else (a failed command, a wrong canvas).
template <typename T>
void take_item(Tcl_Interp* interp, const char* pattern, T& item) {
    T value;
    if (std::sscanf(Tcl_GetStringResult(interp), pattern, &value) == 1) item = value;
}

struct Evinit {
    Tcl_Interp* interp;
    std::string det;  // canvas paths, each as one Tcl word
    std::string fed;
    float mag;
    int evmap;
    std::string dir;

    std::string path(const char* name) const { return dir + "/" + name; }

    int cannot_open(const std::string& file) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("evinit: cannot open %s", file.c_str()));
        return TCL_ERROR;
    }

    void out_of_range(const char* file, const std::string& line) {
        say("evinit: %s: value out of range, line skipped: %s\n", file, line.c_str());
    }

    // Units to canvas coordinates.
    float u(int units) const { return static_cast<float>(units) * mag; }

    // m4wiremap.dat: "pm pc ch" -- ASD channel ch reads anode pc of tube position pm.
    void read_m4(std::FILE* f) {
        MapLines lines(f);
        std::string line;
        while (lines.next(line)) {
            int pm, pc, ch;
            if (std::sscanf(line.c_str(), " %d %d %d ", &pm, &pc, &ch) != 3) continue;
            if (!in_range(pm, 0, 3) || !in_range(pc, 0, 3) || !in_range(ch, 0, 15)) {
                out_of_range("m4wiremap.dat", line);
                continue;
            }
            m4pm[ch] = pm;
            m4pc[ch] = pc;
            int X, Y;
            if (evmap == 0) {
                X = 2 * (pm % 2) + pc % 2;
                Y = 3 - 2 * (pm / 2) - pc / 2;
            } else {  // the tube's anode pattern turned by 180 degrees
                X = 2 * (pm % 2) + 1 - pc % 2;
                Y = 2 - 2 * (pm / 2) + pc / 2;
            }
            m4c[X][Y] = ch;
            m4x[ch] = 2 * X;
            m4y[ch] = 2 * Y;
        }
    }

    // m16wiremap.dat: "pm pc ASDa ch" -- channel ch of ASD a reads anode pc of tube position pm.
    void read_m16(std::FILE* f) {
        MapLines lines(f);
        std::string line;
        while (lines.next(line)) {
            int pm, pc, asd, ch;
            if (std::sscanf(line.c_str(), " %d %d ASD%d %d ", &pm, &pc, &asd, &ch) != 4) continue;
            if (!in_range(pm, 0, 3) || !in_range(pc, 0, 15) || !in_range(asd, 0, 3) || !in_range(ch, 0, 15)) {
                out_of_range("m16wiremap.dat", line);
                continue;
            }
            m16pm[asd][ch] = pm;
            m16pc[asd][ch] = pc;
            int X, Y;
            if (evmap == 0) {
                X = 4 * (pm % 2) + pc % 4;
                Y = 7 - 4 * (pm / 2) - pc / 4;
            } else {
                X = 4 * (pm % 2) + 3 - pc % 4;
                Y = 4 - 4 * (pm / 2) + pc / 4;
            }
            m16a[X][Y] = asd;
            m16c[X][Y] = ch;
            m16x[asd][ch] = X;
            m16y[asd][ch] = Y;
        }
    }

    static void reset_maps() {
        for (int mb = 0; mb < kFeds; ++mb) {
            for (int k = 0; k < kConnectors; ++k) {
                fedch[mb][k].type = 0;
                fedch[mb][k].fx = strip_x(mb, k);
                fedch[mb][k].fy = strip_y(mb, k);
            }
        }
        for (auto& column : fplch) {
            for (auto& row : column) {
                for (fplslot& slot : row) {
                    slot.type = 0;
                    for (int a = 0; a < 4; ++a) slot.mb[a] = -1;
                    std::memset(slot.serial_no, 0, sizeof slot.serial_no);
                }
            }
        }
    }

    void draw_supermodules() {
        for (int s = 0; s < kSupermodules; ++s)
            eval(interp, "%s create rectangle %f %f %f %f -fill #AABBCC -outline \"\" -tags \"sm\"", det.c_str(),
                 u(sm_x(s)), u(sm_y(s)), u(sm_x(s) + 48), u(sm_y(s) + 128));
    }

    // ASD.dat: "Mtype ASDa sm r c mb db con" -- which connector reads which ASD of
    // which tube group (file numbering).
    void read_asd(std::FILE* f) {
        MapLines lines(f);
        std::string line;
        while (lines.next(line)) {
            int type, asd, sm, r, c, mb, db, con;
            if (std::sscanf(line.c_str(), " M%d ASD%d %d %d %d %d %d %d ", &type, &asd, &sm, &r, &c, &mb, &db,
                            &con) != 8)
                continue;
            if (!in_range(asd, 0, 3) || !in_range(sm, 0, 13) || !in_range(r, 0, 15) || !in_range(c, 0, 5) ||
                !in_range(mb, 0, kFeds - 1) || !in_range(db, 0, 3) || !in_range(con, 0, 15)) {
                out_of_range("ASD.dat", line);
                continue;
            }
            if (sm > 6) {
                sm = 20 - sm;
                r = 15 - r;
                c = 5 - c;
            }
            const int k = 16 * db + con;
            const int x = group_x(sm, c);
            const int y = group_y(sm, r);
            const int fx = fedch[mb][k].fx;
            const int fy = fedch[mb][k].fy;
            fplslot& slot = fplch[sm][c][r];

            if (fedch[mb][k].type != 0) {
                say("evinit: channel already mapped\n");
                say(">>\n");
            } else if (slot.mb[asd] != -1) {
                say("evinit: area already mapped\n");
                say(">>\n");
            } else {
                fedchrec& rec = fedch[mb][k];
                rec.type = type;
                rec.asd = asd;
                rec.sm = sm;
                rec.r = r;
                rec.c = c;
                rec.x = x;
                rec.y = y;
                slot.type = type;
                slot.mb[asd] = mb;
                slot.k[asd] = k;
                if (asd == 0) {
                    slot.x = x;
                    slot.y = y;
                }
            }

            // Drawn whether or not the line was stored.
            if (type == 4) {
                eval(interp, "%s create rectangle %f %f %f %f -fill $m4color -outline \"\" -tags \"m4\"",
                     det.c_str(), u(x), u(y), u(x + 8), u(y + 8));
                take_item(interp, " %d ", fedch[mb][k].detitem);
                eval(interp, "%s create rectangle %d %d %d %d -fill $m4color -outline \"\" -tags \"m4\"",
                     fed.c_str(), fx, fy, fx + 32, fy + 2);
                take_item(interp, " %d ", slot.feditem[asd]);
            } else if (type == 16) {
                const int a = evmap != 0 ? asd ^ 1 : asd;
                eval(interp, "%s create rectangle %f %f %f %f -fill $m16color -outline \"\" -tags \"m16\"",
                     det.c_str(), u(x + 2 * a), u(y), u(x + 2 * a + 2), u(y + 8));
                take_item(interp, " %d ", fedch[mb][k].detitem);
                eval(interp, "%s create rectangle %d %d %d %d -fill $m16color -outline \"\" -tags \"m16\"",
                     fed.c_str(), fx, fy, fx + 32, fy + 2);
                take_item(interp, " %d ", slot.feditem[asd]);
            }
        }
    }

    // pm.dat: the serial of every tube. A record starts at a line whose second
    // character is '#'; the line after it is free text; then come the type,
    // serial and position lines, in this order and form, or the record is dropped.
    void read_tubes(std::FILE* f) {
        MapLines lines(f);
        std::string line;
        while (lines.next(line)) {
            if (line.size() < 2 || line[1] != '#') continue;
            if (!lines.next(line)) break;  // the free line
            int type;
            if (!lines.next(line)) break;
            if (std::sscanf(line.c_str(), "\t  type  R5600-00-M%d", &type) != 1) continue;
            char serial[100];
            if (!lines.next(line)) break;
            if (std::sscanf(line.c_str(), "\t  serial_no\t%99s", serial) != 1) continue;
            int sm, row, col;
            if (!lines.next(line)) break;
            if (std::sscanf(line.c_str(), "\t  position\t%d\t%d\t%d", &sm, &row, &col) != 3) continue;
            if (std::strlen(serial) >= kSerialChars) {
                say("evinit: pm.dat: serial %s longer than %d characters, tube skipped\n", serial, kSerialChars - 1);
                continue;
            }
            if (!in_range(sm, 0, 13) || !in_range(row, 0, 31) || !in_range(col, 0, 11)) {
                out_of_range("pm.dat", line);
                continue;
            }
            if (sm > 6) {
                sm = 20 - sm;
                row = 31 - row;
                col = 11 - col;
            }
            std::strcpy(fplch[sm][col / 2][row / 2].serial_no[col % 2][row % 2], serial);
        }
    }

    // A yellow mark on every tube position whose serial begins with 'e' (empty).
    void draw_empty_tubes() {
        for (int sm = 0; sm < kSupermodules; ++sm) {
            for (int c = 0; c < kGroupColumns; ++c) {
                for (int r = 0; r < kGroupRows; ++r) {
                    const fplslot& slot = fplch[sm][c][r];
                    for (int i = 0; i < 2; ++i) {
                        for (int j = 0; j < 2; ++j) {
                            if (slot.serial_no[i][j][0] != 'e') continue;
                            eval(interp,
                                 "%s create rectangle %f %f %f %f -fill #FFFF77 -outline \"\" -tags \"empty\"",
                                 det.c_str(), u(slot.x + 4 * i), u(slot.y + 4 - 4 * j), u(slot.x + 4 * i + 4),
                                 u(slot.y + 8 - 4 * j));
                        }
                    }
                }
            }
        }
    }

    int run() {
        const std::string m4path = path("m4wiremap.dat");
        File m4(std::fopen(m4path.c_str(), "r"));
        if (!m4) return cannot_open(m4path);
        read_m4(m4.get());
        m4.reset();

        const std::string m16path = path("m16wiremap.dat");
        File m16(std::fopen(m16path.c_str(), "r"));
        if (!m16) return cannot_open(m16path);
        read_m16(m16.get());
        m16.reset();

        reset_maps();
        draw_supermodules();

        const std::string asdpath = path("ASD.dat");
        File asdfile(std::fopen(asdpath.c_str(), "r"));
        if (!asdfile) return cannot_open(asdpath);
        read_asd(asdfile.get());
        asdfile.reset();

        const std::string pmpath = path("pm.dat");
        File pm(std::fopen(pmpath.c_str(), "r"));
        if (!pm) return cannot_open(pmpath);
        read_tubes(pm.get());
        pm.reset();

        draw_empty_tubes();
        return TCL_OK;
    }
};

}  // namespace

bool channel_square(const fedchrec& rec, int ch, ChannelSquare& square) {
    if (rec.type == 4) {
        square = {rec.x + m4x[ch], rec.y + m4y[ch], 2};
        return true;
    }
    if (rec.type == 16) {
        square = {rec.x + m16x[rec.asd][ch], rec.y + m16y[rec.asd][ch], 1};
        return true;
    }
    return false;
}

}  // namespace rich

int Kep_evinit(ClientData, Tcl_Interp* interp, int argc, const char* argv[]) {
    using namespace rich;
    float mag;
    if (argc < 4 || !parse_float(argv[3], mag)) return usage_error(interp, "evinit detCanvas fedCanvas mag");
    int evmap;
    if (!global_int(interp, "evmap", evmap)) return TCL_ERROR;
    const char* dir = Tcl_GetVar(interp, "config_dir", TCL_GLOBAL_ONLY);
    if (dir == nullptr) {
        // No directory can name the map files: nothing is read or changed.
        Tcl_SetObjResult(interp, Tcl_NewStringObj("evinit: global variable \"config_dir\" is not set", -1));
        return TCL_ERROR;
    }
    Evinit run{interp, tcl_word(argv[1]), tcl_word(argv[2]), mag, evmap, dir};
    // The result is what the last canvas command of this call leaves.
    Tcl_ResetResult(interp);
    return run.run();
}
