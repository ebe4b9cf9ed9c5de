// Reader and analyser of one pair of tube QA databases (M4 and M16 records).
//
// A Qa_pmt opens the two databases for its whole life, indexes every measured
// tube (M16 records first, then M4, at most 3000 entries; the index is kept in
// the cache file "pmtid<flag>.db" of the working directory and taken from there
// by later constructions), loads the normalisation of the four test-stand
// positions and, on Get, reads one record, analyses it and fills the result
// table of its type. Diagnostics go to standard output.
#pragma once

#include <string>

#include "qa_database.h"
#include "qa_record.h"
#include "qa_tables.h"

// Square root of the summed squared deviations of v[0..n-1] from their mean
// (no division by n); 0 for n <= 0.
float sigma(const float* v, int n);

// Seconds from 1997 counting 365-day years (1 January 1997 0:00:00 gives 86400).
// A month outside 1-12 counts no days before it.
int sec_from_97(int day, int month, int year, int hour, int minute, int second);

class Qa_pmt {
public:
    static constexpr int kChannels = 18;  // anodes of an M16 tube plus two further columns

    // Builds the object from the M4 database, the M16 database, the directory of
    // the normalisation files "v1.m16".."v4.m16" and the cache flag. A database that
    // cannot be opened ends the process with status 1.
    Qa_pmt(const char* m4path, const char* m16path, const char* dir, int flag);
    ~Qa_pmt() = default;  // the database members close their files
    Qa_pmt(const Qa_pmt&) = delete;
    Qa_pmt& operator=(const Qa_pmt&) = delete;

    // Index of the first entry whose name contains sn, or -1; sets type (0 when none).
    int dbindex(const char* sn);
    // Selects by name: -1 when nothing matches, else Get(i).
    int Get(const char* sn);
    // Reads and analyses index entry i; returns i, or -1 ("not measured", type 0)
    // when i is outside the index or its record cannot be read whole.
    int Get(int i);
    // The serial of the current M16 record when type is 16, else of the current M4 record.
    const char* GetSerialNumber();

    // --- analysis of the current record, in single precision ---
    // x where y reaches zero by linear interpolation (extrapolated past the last two points).
    float find_zero(const float* x, const float* y, int n);
    float HVoptimum(int ch, float thr);       // HV optimum of channel ch of the tube scan A0
    int refHVoptimum(int ch, float thr);      // the same on the reference scan B0
    float rqe(int ch, float hv);              // rqe of channel ch of A0 at hv
    float refrqe(int ch, float hv);           // rqe of channel ch of B0 at hv
    float background_rate(int ch, float hv);  // background of channel ch (scan A2) at hv
    float Norm(int type, int pos, int ch);    // normalisation including the first divisor
    float HVoptimum();                        // full analysis; the mean HV optimum
    float rqe(float hv);                      // rqe of every channel at hv; the mean
    int change_channels();                    // anode order of M16 records of Aug/Sep 1997

    // --- result tables and printing (standard output) ---
    int write_rqe();
    int write_rqe(const memory_m16& rec);
    int write_rqe(const memory_m4& rec);
    int Print();
    int print();
    int print(const memory_m16& rec);
    int print(const memory_m4& rec);
    int PrintRef();
    int print_ref(const memory_m16& rec);
    int print_ref(const memory_m4& rec);
    int print_norm();
    int print_rqe();

    // --- state, in this order ---
    dbindex_entry tube_index[kQaIndexCapacity] = {};
    QaDatabase m4file;
    QaDatabase m16file;
    int n_m4 = 0;
    int n_m16 = 0;
    int size_m4 = static_cast<int>(sizeof(memory_m4));
    int size_m16 = static_cast<int>(sizeof(memory_m16));
    int n_pmts = 0;
    float norm16[4][18] = {};  // row p-1: position p; columns 16 and 17 are 1.0
    float norm4[4][6] = {};    // anode-set means of norm16; columns 4 and 5 are 1.0
    memory_m4 cur_m4 = {};
    memory_m16 cur_m16 = {};
    int month = 0;
    int year = 0;
    int pos = 0;
    int npoints = 0;
    int thr = 0;
    int thr4 = 5000;
    int thr16 = 400;
    float hvopt_ch[kChannels] = {};
    float bgrate[kChannels] = {};
    float refhvopt[kChannels] = {};
    float rqeopt[kChannels] = {};
    float rqefix[kChannels] = {};
    float refrqeopt[kChannels] = {};
    float rqeat[kChannels] = {};
    float refrqe750[kChannels] = {};
    float mean_hvopt = 0, mean_bgrate = 0, mean_refhvopt = 0, mean_rqeopt = 0;
    float mean_rqefix = 0, mean_refrqeopt = 0, mean_rqeat = 0, mean_refrqe750 = 0;
    float sig_hvopt = 0, sig_bgrate = 0, sig_refhvopt = 0, sig_rqeopt = 0;
    float sig_rqefix = 0, sig_refrqeopt = 0;
    int type = 0;
    rqe_m4 table4 = {};
    rqe_m16 table16 = {};

protected:
    // Anodes of the current type: 16 for an M16 record, else 4.
    int nch() const { return type == 16 ? 16 : 4; }
    // The current record's print heading of print_rqe.
    void print_rqe_heading() const;

private:
    void load_normalisation(const std::string& dir);
    void open_databases(const char* m4path, const char* m16path);
    void build_index(int flag);
    bool load_index_cache(const std::string& path);
    void save_index_cache(const std::string& path) const;
    void index_database(QaDatabase& db, int record_type, int& count);

    template <int NCH> void take_record(const qa_record<NCH>& rec);
    template <int NCH> int scan_hv_optimum(const qa_scan<NCH>& scan, int ch, float norm, float thr);
    template <int NCH> float scan_rqe(const qa_scan<NCH>& scan, int ch, float k, float hv);
    template <int NCH> int fill_table(rqe_table<NCH>& table, const qa_record<NCH>& rec);
    bool channel_ok(int ch) const { return ch >= 0 && ch < nch() + 2; }
    float position_norm(int p, int ch) const;  // 1.0 for a position outside 1-4
    float date_factor() const;                 // 177.0 for M16 records of Jan-Apr 1997, else 10.0
    float hv_offset() const;

    std::string serial_;  // GetSerialNumber's bounded copy
};
