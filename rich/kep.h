// RICH display package "Kep" 1.0 of richview, a shared library loaded into a
// Tcl interpreter with `load`.
//
// Commands (string commands, registered by Kep_Init in this order):
//   evinit detCanvas fedCanvas mag          channel maps from config_dir, static picture
//   evopen ?file?                           open a data file, load or compute the hot-channel mask
//   evgoto n                                position on event n (1-based)
//   evclose                                 close the data file
//   evplot detCanvas mag ?fedCanvas?        draw the next event
//   evscan                                  count every channel over the whole file
//   evscanplot detCanvas mag pct ?fedCanvas?  occupancy map of the counts
//   evstatl which x y ?mag?                 what lies under the pointer
//   kepump outfile                          reduced copy of the data file
// then evpmtinit, evpmtinfo and evpmtclose of the tube QA.
//
// What the display scripts provide: the canvases ".ev.det" (detector view) and
// ".ev.fed" (electronics view), passed as detCanvas and fedCanvas; the entry
// ".ev.tb.curev"; the global variables config_dir, evmap, evmask, evhot, sreset,
// evnorm, evm4norm, evreverse and new_scan; and, visible where the drawing
// commands are called, m4color, m16color, evcolor, evmag and tfont. Canvas tags:
// "sm", "m4", "m16", "empty" (static picture), "ev" (event hits), "te" (the
// EVENT label), "sc" with "c<level>" (occupancy squares), "hl" (pointer frames).
#pragma once
#include <cstdint>
#include <tcl.h>

#include "kepp.h"

namespace rich {

// ---- geometry of the detector and of the read-out ---------------------------
constexpr int kFeds = 28;            // FED boards, mb 0..27
constexpr int kConnectors = 64;      // per FED: k = 16 * db + con
constexpr int kChannels = 16;        // per connector (one ASD)
constexpr int kPayloadBytes = 128;   // hit bits of one FED record
constexpr int kSupermodules = 14;    // sm 0..13, two rows of seven
constexpr int kGroupColumns = 6;     // tube groups of a supermodule: 6 columns
constexpr int kGroupRows = 16;       //   by 16 rows
constexpr int kSerialChars = 10;     // a tube serial: 9 characters and the NUL
constexpr std::uint16_t kRichComponent = 1280;

// ---- channel maps, filled by evinit -------------------------------------------
// One connector of the read-out (one ASD).
struct fedchrec {
    int type;     // 0 = not mapped, else the tube type of its ASD.dat line (4, 16)
    int asd;      // 0..3
    int sm, r, c; // tube group, display numbering
    int x, y;     // top-left corner of the group on the detector canvas (units)
    int fx, fy;   // top-left corner of the connector's strip on the electronics canvas
    int detitem;  // item of the connector's rectangle on the detector canvas
};

// One tube group of the focal plane.
struct fplslot {
    int type;                                // 0 = no ASD placed here
    int mb[4];                               // by asd: FED, -1 = no connector
    int k[4];                                // by asd: connector within that FED
    int x, y;                                // top-left corner of the group (units)
    int feditem[4];                          // by asd: item of the strip on the electronics canvas
    char serial_no[2][2][kSerialChars];      // by column parity, row parity; "" = none
};

extern int m4pm[16], m4pc[16], m4x[16], m4y[16];  // by ASD channel (M4)
extern int m4c[4][4];                             // [X][Y] -> ASD channel
extern int m16pm[4][16], m16pc[4][16], m16x[4][16], m16y[4][16];  // by asd, channel (M16)
extern int m16a[8][8], m16c[8][8];                // [X][Y] -> asd, channel
extern fedchrec fedch[kFeds][kConnectors];

// Where channel ch of a connector is drawn on the detector canvas, in units of
// the maps: a square of 2 x 2 for an M4 tube, 1 x 1 for an M16.
struct ChannelSquare {
    int x, y, size;
};
// False for a connector whose tube type draws nothing.
bool channel_square(const fedchrec& rec, int ch, ChannelSquare& square);
extern fplslot fplch[kSupermodules][kGroupColumns][kGroupRows];  // [sm][c][r], display numbering

// ---- hot channels ----------------------------------------------------------------
// Bit 1 = channel used, 0 = hot; laid out like the payload of each FED's record.
extern std::uint8_t hotchannels[kFeds][kPayloadBytes];
// ANDs the 128 payload bytes of one record of FED `fed` (0..27) with its mask row.
void mask_hot(int fed, std::uint8_t* bits);
// Computes the mask from up to 1000 accepted events of the open file and writes
// "hotchannels" and "hotchannels.raw"; 1 when fewer than 50 events qualified.
int find_hot(void);

// ---- scan counters and the other shared state ---------------------------------
struct hitstat {
    std::uint32_t max;  // largest count of a mapped channel, as of the last scan
    std::uint32_t min;  // smallest such count; 2147483647 when nothing is mapped
    std::uint32_t sum;  // sum of those counts
    std::uint32_t nev;  // events counted since the last reset
    std::uint32_t count[kFeds][kConnectors][kChannels];
};
extern hitstat hits;
extern fedrec fedr[kFeds];  // FED records of the event read last
extern int curev;           // 1-based number of the event the next evplot reads
extern const char* const sccolor[17];  // grey levels 0..15, red (16) for saturation

// Connector and channel of hit bit t of payload byte b.
constexpr int hit_connector(int b) { return b / 2; }
constexpr int hit_channel(int b, int t) { return 8 * (b % 2) + t; }

}  // namespace rich

extern "C" int Kep_Init(Tcl_Interp* interp);

// ---- command procedures ------------------------------------------------------------
int Kep_evinit(ClientData, Tcl_Interp*, int argc, const char* argv[]);
int Kep_evopen(ClientData, Tcl_Interp*, int argc, const char* argv[]);
int Kep_evgoto(ClientData, Tcl_Interp*, int argc, const char* argv[]);
int Kep_evclose(ClientData, Tcl_Interp*, int argc, const char* argv[]);
int Kep_evplot(ClientData, Tcl_Interp*, int argc, const char* argv[]);
int Kep_evscan(ClientData, Tcl_Interp*, int argc, const char* argv[]);
int Kep_evscanplot(ClientData, Tcl_Interp*, int argc, const char* argv[]);
int Kep_evstatl(ClientData, Tcl_Interp*, int argc, const char* argv[]);
int Kep_kepump(ClientData, Tcl_Interp*, int argc, const char* argv[]);
