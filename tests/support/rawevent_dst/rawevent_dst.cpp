/*
 * Writes test DST files through the gp_ handle interface. with_file opens a file stream for the
 * given target and runs a writer callback with the handle, then closes the stream. Each event gets
 * a fixed header and a list of tables, followed by a flush. Any failing call becomes a
 * std::runtime_error that carries gp_errmsg.
 */
#include "rawevent_dst.h"

#include <cstring>
#include <stdexcept>

#include "gpack_cxx.h"

namespace kep::test::raw {

namespace {

void check(int rc, int h, const char* what) {
    if (rc < 0) throw std::runtime_error(std::string(what) + ": " + gp_errmsg(h));
}

struct Table {
    const char* name;
    const char* format;
    int ncols;
    std::vector<std::uint32_t> words;
};

void put_event(int h, int number, int type, const std::vector<Table>& tables) {
    EventHdr hdr{};
    hdr.run = 42;
    hdr.event = number;
    hdr.exp = 7;
    // Run 42, experiment 7 and time 1000000000 + number match what simple_event puts in its LOG
    // header.
    hdr.time = 1000000000 + number;
    hdr.evclass = 1;
    hdr.type = type;
    check(gp_putevt(h, &hdr), h, "gp_putevt");
    for (const Table& t : tables) {
        // The row count is words divided by columns, with any remainder dropped; the "TAIL" table
        // of four words and two columns gives two rows.
        const int nrows = static_cast<int>(t.words.size()) / t.ncols;
        check(gp_puttab(h, t.name, t.ncols, nrows, t.format, t.words.data()), h, t.name);
    }
    check(gp_flush(h), h, "gp_flush");
}

template <typename Write>
void with_file(const std::string& path, int target, Write write) {
    const int h = gp_setstream(GP_FILESTREAM);
    if (h < 0) throw std::runtime_error("gp_setstream failed");
    check(gp_setname(h, path.c_str(), WriteMode), h, "gp_setname");
    check(gp_settarget(h, target), h, "gp_settarget");
    check(gp_open(h), h, "gp_open");
    write(h);
    check(gp_close(h), h, "gp_close");
    gp_delstream(h);
}

Table devt_table(const Bytes& record) { return {"DEVT", "I", 1, devt_words(record)}; }

}  // namespace

std::vector<std::uint32_t> devt_words(const Bytes& record) {
    // One leading word plus the record rounded up to whole words: a 5-byte record gives 1 + 2 = 3
    // words, and the last three bytes of the third are zero.
    std::vector<std::uint32_t> words(1 + (record.size() + 3) / 4, 0);
    words[0] = 0xDE57u;
    // memcpy copies the bytes in memory order, so each word's numeric value depends on the host's
    // byte order.
    if (!record.empty()) std::memcpy(words.data() + 1, record.data(), record.size());
    return words;
}

void write_dst_file(const std::string& path, const std::vector<Event>& events, const DstOptions& options) {
    with_file(path, options.target, [&](int h) {
        int number = 0;
        for (const Event& e : events) {
            std::vector<Table> tables;
            if (options.tables_around) tables.push_back({"HEAD", "2I,F", 3, {1, 2, 0x3f800000u}});
            tables.push_back(devt_table(encode(e, options.with_log)));
            if (options.tables_around) tables.push_back({"TAIL", "I", 2, {5, 6, 7, 8}});
            // Event numbers start at 1 and rise by one per event.
            put_event(h, ++number, 0, tables);
        }
    });
}

void write_dst_events(const std::string& path, const std::vector<DstEvent>& events, int target) {
    with_file(path, target, [&](int h) {
        int number = 0;
        for (const DstEvent& e : events) {
            std::vector<Table> tables = {{"HEAD", "I", 1, {9}}};
            for (const Bytes& r : e.devt) tables.push_back(devt_table(r));
            put_event(h, ++number, e.type, tables);
        }
    });
}

}  // namespace kep::test::raw
