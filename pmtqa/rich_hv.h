// The RICH high-voltage map: which HV channel feeds a tube and at which value it
// is set, found by tube serial. It joins three text files: the tube table
// "pm.dat" (serial to position), the HV settings "monitor.db_all" (channel to
// value) and the HV distribution "hv_dis.txt" (position to channel; one channel
// feeds a 2 x 2 block of tube positions).
//
// evpmtinit creates the one process-wide map `richhv` and evpmtclose deletes it;
// the RICH status line asks it through hvslow and hvslowChannel, which give 0
// while no map exists or for a serial that the tube table lacks.
#pragma once

#include <memory>

struct Tcl_Interp;

// A tube of the tube table.
struct pm_record {
    char serial_no[12];  // up to 11 characters and a NUL
    int type;            // 4, 16, or 0 when the type word names neither
    int position[3];     // supermodule, tube row, tube column
};

class RichPM {
public:
    static constexpr int kMaxTubes = 2000;
    static constexpr int kSupermodules = 14;
    static constexpr int kTubeRows = 32;
    static constexpr int kTubeColumns = 12;
    static constexpr int kChannels = 160;

    // Reads the three files; a file that cannot be opened ends the process with
    // status 1 after a line on standard output. Entries that do not fit the
    // tables are skipped with a line on standard output.
    RichPM(const char* pm_path, const char* monitor_path, const char* hvdis_path);
    ~RichPM() = default;
    RichPM(const RichPM&) = delete;
    RichPM& operator=(const RichPM&) = delete;

    // Number of the first entry whose serial contains sn; -1 when none.
    int index(const char* sn) const;
    // HV setting of the tube's channel (0 for an unknown serial); kept in last_hv.
    int hv(const char* sn);
    // HV channel of the tube (0 when none is assigned or the serial is unknown); kept in last_hvch.
    int hvChannel(const char* sn);
    // Sets the global Tcl variables richhv and richhvch to last_hv and last_hvch; returns 0.
    int SetTclVar(Tcl_Interp* interp);

    int npm = 0;
    pm_record tubes[kMaxTubes] = {};
    int pmgrid[kSupermodules][kTubeRows][kTubeColumns];  // entry placed at each position, -1 for none
    int hvset[kChannels] = {};                                 // 0 for a channel without a setting
    int hvchan[kSupermodules][kTubeRows][kTubeColumns] = {};  // 0 where no channel was assigned
    int last_hv = 0;
    int last_hvch = 0;

private:
    void read_tube_table(const char* path);
    void read_settings(const char* path);
    void read_distribution(const char* path);
};

// Channel number of an HV channel name: the leading integer of the last of its
// "/"-separated parts (runs of "/" count as one), 0 when it has a single part or
// the last part holds no number. The name is not changed.
int name_to_ch(const char* name);

// The process-wide HV map; null outside evpmtinit ... evpmtclose.
extern std::unique_ptr<RichPM> richhv;

// HV value and HV channel of the first tube whose serial contains sn, from
// `richhv`; 0 when no map exists or no tube matches.
int hvslow(const char* sn);
int hvslowChannel(const char* sn);
