// Outer-tracker package "Kep" 1.0 of otrview: TDC maps, the per-channel time
// histogram of a whole-file scan, and the crate and single-TDC drawings.
//
// What the display scripts provide: the canvases ".ot.fed" (crate view) and
// ".ot.ts.f1.tdc" (single-TDC view), passed as crateCanvas and tdcCanvas; the
// global variables sreset, scscale, sctdc (hexadecimal) and evreverse; and
// tdccolor, visible where evinit is called. Canvas tags of the drawings: "tdc"
// (background boxes), "sc" with "c<level>" (scan pixels), "ht" (TDC bars) and
// "hl" (the frame about the TDC's row in the crate view).
#pragma once
#include <cstdint>
#include <tcl.h>

#include "kepp.h"

constexpr int OTR_MAX_TDCS = 1000;
constexpr int OTR_CHANNELS = 128;
constexpr int OTR_TIME_BINS = 32;
constexpr std::uint16_t OTR_NO_INDEX = 0xFFFF;
constexpr std::uint16_t OTR_RECID_FULL = 0x1002;   // one time per channel
constexpr std::uint16_t OTR_RECID_PAIRS = 0x100A;  // (channel, time) pairs

// ---- package state, one copy per process --------------------------------
struct otr_histogram {
    std::uint32_t entries;  // time values counted by the last scan
    std::uint32_t events;   // events read by the last scan
    // Hits per TDC index, channel and time bin (time / 8); wraps at 65536.
    std::uint16_t counts[OTR_MAX_TDCS][OTR_CHANNELS][OTR_TIME_BINS];
};

extern int curev;                            // current event, 1-based
extern int ntdcs;                            // TDC indexes given out so far
extern std::uint16_t tdctoi[65536];          // TDC id -> index, OTR_NO_INDEX for none
extern std::uint16_t itotdc[OTR_MAX_TDCS];   // index -> TDC id, OTR_NO_INDEX for none
extern fedrec fedr[OTR_MAX_TDCS];            // FED records of the event read last
extern otr_histogram chtdc;                  // the scan histogram
extern const char* const sccolor[17];        // grey levels 0..15, red (16) for saturation

// ---- shell start-up and package initialisation ----------------------------
extern "C" int Tcl_AppInit(Tcl_Interp* interp);
extern "C" int Kep_Init(Tcl_Interp* interp);

// ---- command procedures (string commands) ---------------------------------
int Kep_evinit(ClientData, Tcl_Interp*, int argc, const char* argv[]);
int Kep_evopen(ClientData, Tcl_Interp*, int argc, const char* argv[]);
int Kep_evgoto(ClientData, Tcl_Interp*, int argc, const char* argv[]);
int Kep_evclose(ClientData, Tcl_Interp*, int argc, const char* argv[]);
int Kep_evplot(ClientData, Tcl_Interp*, int argc, const char* argv[]);
int Kep_evscan(ClientData, Tcl_Interp*, int argc, const char* argv[]);
int Kep_evscanplot(ClientData, Tcl_Interp*, int argc, const char* argv[]);
int Kep_evtdcplot(ClientData, Tcl_Interp*, int argc, const char* argv[]);
int Kep_evstatl(ClientData, Tcl_Interp*, int argc, const char* argv[]);
