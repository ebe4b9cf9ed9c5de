// Fixtures of the RICH tests: the four map files, RICH FED records built from
// a list of hits, and a test case that owns a working directory and a
// configuration directory.
#pragma once

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

#include "rawevent_writer.h"
#include "rich_run.h"
#include "temp_dir.h"

namespace rich_test {

namespace raw = kep::test::raw;

// m4wiremap.dat in which ASD channel ch reads anode ch % 4 of tube position ch / 4.
std::string m4_wiring();
// m16wiremap.dat in which channel ch of ASD a reads anode ch of tube position a.
std::string m16_wiring();
// One ASD.dat line (file numbering).
std::string asd_line(int type, int asd, int sm, int r, int c, int mb, int db, int con);
// One pm.dat record in the five-line form (file numbering).
std::string pm_record(const std::string& serial, int type, int sm, int row, int col);

// A hit: connector k (16 * db + con) and channel 0..15.
using Hit = std::pair<int, int>;
// A RICH FED record carrying the hits in its 128-byte payload.
raw::Fed rich_fed(std::uint16_t fedid, const std::vector<Hit>& hits, std::uint16_t bxn = 0);
// An event with an event-data block (word 0 = number, word 1 = time, word 6 =
// word24, bx) and one RICH SLB holding the records; no RICH SLB when feds is empty.
raw::Event rich_event(std::uint32_t number, std::vector<raw::Fed> feds, std::uint16_t bx = 0,
                      std::uint32_t time = 1000000000u, std::uint32_t word24 = 0);

class RichTest : public ::testing::Test {
protected:
    kep::test::TempDir work;  // tclsh's working directory
    kep::test::TempDir conf;  // config_dir

    // Writes the four map files; the wiring files default to m4_wiring() and m16_wiring().
    void write_maps(const std::string& asd, const std::string& pm, const std::string& m4 = m4_wiring(),
                    const std::string& m16 = m16_wiring());
    // "set config_dir ..." for the scripts.
    std::string set_config() const { return "set config_dir " + tcl_quote(conf.path()) + "\n"; }
    // A data file in the working directory.
    std::string data_file(const std::string& name, const std::vector<raw::Event>& events, bool with_log = false);
    TclRun run(const std::string& script, WithTk tk = WithTk::yes) {
        return run_tcl(work.path(), set_config() + script, tk);
    }
};

// Expects coordinates equal to the given ones (canvas coordinates are doubles).
void expect_coords(const Item& item, std::vector<double> want, const std::string& what = "");

}  // namespace rich_test
