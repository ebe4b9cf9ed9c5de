/*
 * Builds the inputs of the RICH tests as text and raw records: wiring, ASD and pm map files, and
 * events whose RICH FED payloads carry a list of hits. `write_maps` puts the four maps in the
 * configuration directory and `data_file` writes events to the working directory; `run` then
 * starts the script in that working directory with `config_dir` already set.
 */
#include "rich_fixture.h"

#include <cmath>
#include <cstdio>

namespace rich_test {

std::string m4_wiring() {
    std::string s = "# pm pc ch\n";
    // After the header, each line is "position anode channel": channel 6 gives "1 2 6", anode 2 of
    // tube position 1.
    for (int ch = 0; ch < 16; ++ch) s += std::to_string(ch / 4) + " " + std::to_string(ch % 4) + " " + std::to_string(ch) + "\n";
    return s;
}

std::string m16_wiring() {
    std::string s;
    for (int a = 0; a < 4; ++a)
        for (int ch = 0; ch < 16; ++ch)
            s += std::to_string(a) + " " + std::to_string(ch) + " ASD" + std::to_string(a) + " " + std::to_string(ch) +
                 "\n";
    return s;
}

std::string asd_line(int type, int asd, int sm, int r, int c, int mb, int db, int con) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "M%d ASD%d %d %d %d %d %d %d\n", type, asd, sm, r, c, mb, db, con);
    return buf;
}

std::string pm_record(const std::string& serial, int type, int sm, int row, int col) {
    return "##########################\n"
           "   tube\n"
           "\t  type  R5600-00-M" + std::to_string(type) + "\n"
           "\t  serial_no\t" + serial + "\n"
           "\t  position\t" + std::to_string(sm) + "\t" + std::to_string(row) + "\t" + std::to_string(col) + "\n";
}

raw::Fed rich_fed(std::uint16_t fedid, const std::vector<Hit>& hits, std::uint16_t bxn) {
    raw::Bytes payload(128, 0);
    // Connector k owns bytes 2k and 2k+1, with channels 0–7 in the first byte and 8–15 in the
    // second. The hit {16, 5} sets bit 5 of byte 32. `at` throws for a connector above 63.
    for (auto [k, ch] : hits) payload.at(static_cast<std::size_t>(2 * k + ch / 8)) |= static_cast<std::uint8_t>(1u << (ch % 8));
    return raw::fed(fedid, 0, payload, bxn);
}

raw::Event rich_event(std::uint32_t number, std::vector<raw::Fed> feds, std::uint16_t bx, std::uint32_t time,
                      std::uint32_t word24) {
    raw::Event e;
    e.slt = number;
    e.trailer = number;
    e.log.exp = 7;
    e.log.run = 42;
    e.log.evt = number;
    e.log.dtm = time;
    raw::EventData d;
    d.words[0] = number;
    d.words[1] = time;
    // The event-data SLB always comes first, so tests that insert another detector block at index
    // 1 place it between the two.
    d.words[6] = word24;
    d.halves[2] = bx;
    e.slbs.push_back(raw::event_data_slb(d));
    if (!feds.empty()) e.slbs.push_back(raw::detector_slb(raw::kRich, std::move(feds)));
    return e;
}

void RichTest::write_maps(const std::string& asd, const std::string& pm, const std::string& m4,
                          const std::string& m16) {
    kep::test::write_file(conf.file("m4wiremap.dat"), m4);
    kep::test::write_file(conf.file("m16wiremap.dat"), m16);
    kep::test::write_file(conf.file("ASD.dat"), asd);
    kep::test::write_file(conf.file("pm.dat"), pm);
}

std::string RichTest::data_file(const std::string& name, const std::vector<raw::Event>& events, bool with_log) {
    raw::write_file(work.file(name), events, with_log);
    // The full path is returned, so scripts can open the file either by this path or by its bare
    // name.
    return work.file(name);
}

void expect_coords(const Item& item, std::vector<double> want, const std::string& what) {
    ASSERT_EQ(item.coords.size(), want.size()) << what;
    // If the sizes differ, `ASSERT_EQ` leaves the function before the loop indexes past either
    // vector.
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(item.coords[i], want[i], 1e-6) << what << " coord " << i;
}

}  // namespace rich_test
