// Result tables of the analysed tube and the printers of a record, its reference
// scan, the normalisation and the result table (standard output, printf).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "qa_numeric.h"
#include "qapmt.h"

namespace {

// Clamps npt to 0..kQaMaxPoints so no loop runs past the point arrays.
int points(int npt) { return std::clamp(npt, 0, kQaMaxPoints); }

// A text field that may fill its whole width without a NUL.
int text_len(const char* s, std::size_t size) { return static_cast<int>(strnlen(s, size)); }

template <int NCH>
void print_heading(const qa_record<NCH>& rec) {
    // %.*s stops at text_len, never past the serial's field.
    std::printf("%.*s  %02d-%02d-%4d     %02d:%02d:%02d\n", text_len(rec.sn, sizeof rec.sn), rec.sn, rec.day,
                rec.month, rec.year, rec.hour, rec.minute, rec.second);
}

// Rows of one scan: the 16 anode columns of an M16 record, all six columns of an M4 record.
template <int NCH>
void print_scan(const qa_scan<NCH>& scan) {
    constexpr int columns = NCH == 16 ? 16 : NCH + 2;
    for (int i = 0; i < points(scan.npt); ++i) {
        // Voltages are shown truncated toward zero, NaN as 0.
        std::printf("%2d : %3d ", i, trunc_to_int(scan.volt[i]));
        for (int c = 0; c < columns; ++c) std::printf("%8.1f  ", scan.val[i][c]);
        std::printf("\n");
    }
}

template <int NCH>
void print_table_rows(const rqe_table<NCH>& t) {
    for (int i = 0; i < points(t.npt); ++i) {
        std::printf("%6s %3d # ", t.name, trunc_to_int(t.volt[i]));
        // eff is indexed by channel, then point, so each printed row walks one point across all
        // channels.
        for (int c = 0; c < NCH; ++c) std::printf("%5.2f ", t.eff[c][i]);
        std::printf("\n");
    }
}

}  // namespace

// The count of points comes from the member npoints, not from the scan, and each efficiency comes
// from rqe, which reads the record in memory, so after HVoptimum it sees the shifted voltages.
template <int NCH>
int Qa_pmt::fill_table(rqe_table<NCH>& t, const qa_record<NCH>& rec) {
    t.stamp[0] = rec.day;
    t.stamp[1] = rec.month;
    t.stamp[2] = rec.year;
    t.stamp[3] = rec.hour;
    t.stamp[4] = rec.minute;
    t.stamp[5] = rec.second;
    t.stamp[6] = rec.pos;
    t.hvmean = mean_hvopt;
    t.npt = points(npoints);
    // The name is cut to one byte less than the table's field and the rest zeroed, so t.name
    // always ends in NUL: an 8-character name in a 7-byte field keeps 6.
    std::size_t n = std::min(strnlen(rec.name, sizeof rec.name), sizeof t.name - 1);
    std::memset(t.name, 0, sizeof t.name);
    std::memcpy(t.name, rec.name, n);
    std::copy(std::begin(rec.maker), std::end(rec.maker), t.maker);
    std::copy(std::begin(rec.anode), std::end(rec.anode), t.anode);
    for (int i = 0; i < t.npt; ++i) {
        t.volt[i] = rec.A0.volt[i];
        for (int c = 0; c < NCH; ++c) t.eff[c][i] = rqe(c, rec.A0.volt[i]);
    }
    return 0;
}

// Routes to the M16 or M4 table by the current record's type.
int Qa_pmt::write_rqe() { return type == 16 ? write_rqe(cur_m16) : write_rqe(cur_m4); }
int Qa_pmt::write_rqe(const memory_m16& rec) { return fill_table(table16, rec); }
int Qa_pmt::write_rqe(const memory_m4& rec) { return fill_table(table4, rec); }

int Qa_pmt::Print() { return print(); }
int Qa_pmt::print() { return type == 16 ? print(cur_m16) : print(cur_m4); }

int Qa_pmt::print(const memory_m16& rec) {
    print_heading(rec);
    print_scan(rec.A0);
    return 0;
}

int Qa_pmt::print(const memory_m4& rec) {
    print_heading(rec);
    print_scan(rec.A0);
    return 0;
}

int Qa_pmt::PrintRef() { return type == 16 ? print_ref(cur_m16) : print_ref(cur_m4); }

int Qa_pmt::print_ref(const memory_m16& rec) {
    print_heading(rec);
    print_scan(rec.B0);
    return 0;
}

int Qa_pmt::print_ref(const memory_m4& rec) {
    print_heading(rec);
    print_scan(rec.B0);
    return 0;
}

// Every column is printed, including those that load_normalisation sets to 1.0.
int Qa_pmt::print_norm() {
    std::printf("norm16:\n");
    for (const auto& row : norm16) {
        for (float v : row) std::printf("%3.2f ", v);
        std::printf("\n\n");
    }
    std::printf("norm4:\n");
    for (const auto& row : norm4) {
        for (float v : row) std::printf("%3.2f ", v);
        std::printf("\n\n");
    }
    return 0;
}

void Qa_pmt::print_rqe_heading() const {
    // The name goes through %6s, which relies on the NUL that fill_table guarantees; maker[4] is
    // printed truncated as ebb.
    if (type == 16)
        std::printf("\nsn %6s hv= %4d ebb=%4d \n  HV  # EFF[0-%d]\n", table16.name, trunc_to_int(table16.hvmean),
                    trunc_to_int(table16.maker[4]), 16 - 1);
    else
        std::printf("\nsn %6s hv= %4d ebb=%4d \n  HV  # EFF[0-PMT]\n", table4.name, trunc_to_int(table4.hvmean),
                    trunc_to_int(table4.maker[4]));
}

// Prints the table last filled by write_rqe; nothing here refills it.
int Qa_pmt::print_rqe() {
    print_rqe_heading();
    if (type == 16)
        print_table_rows(table16);
    else
        print_table_rows(table4);
    return 0;
}
