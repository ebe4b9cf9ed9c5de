/*
 * Builds the detector's tube and high-voltage maps from three text files and answers, for a tube
 * serial, its HV channel and that channel's setting. The tube table fills tubes and pmgrid, the
 * settings file fills hvset by channel, and the distribution file fills hvchan for each tube
 * position. The constructor reads the files in this order, and a file that cannot be opened ends
 * the process. A lookup goes from serial to tube entry, then position, then hvchan, then hvset.
 * The global richhv holds the instance used by hvslow and hvslowChannel, which give 0 while it is
 * empty.
 */
#include "rich_hv.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "text_lines.h"

std::unique_ptr<RichPM> richhv;

namespace {

constexpr int kTubeTableWidth = 80;     // pm.dat and monitor.db_all lines are shorter than 80
constexpr int kDistributionWidth = 300;  // hv_dis.txt lines are shorter than 300
// Each distribution row covers two tube rows, so there are half as many block rows as tube rows.
constexpr int kBlockRows = RichPM::kTubeRows / 2;
constexpr int kFieldsPerLine = 78;       // 13 supermodules of 6 blocks

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Prints the message and the path, then exits with status 1 when the file cannot be opened for
// reading.
StdioFile open_or_exit(const char* path, const char* message) {
    StdioFile f(std::fopen(path, "r"));
    if (!f) {
        std::cout << message << path << ":\n";
        std::exit(1);
    }
    return f;
}

}  // namespace

RichPM::RichPM(const char* pm_path, const char* monitor_path, const char* hvdis_path) {
    // -1 marks a grid place with no tube; read_tube_table overwrites each place that gets a tube
    // with that tube's index.
    for (auto& plane : pmgrid)
        for (auto& row : plane)
            for (int& entry : row) entry = -1;
    read_tube_table(pm_path ? pm_path : "");
    read_settings(monitor_path ? monitor_path : "");
    read_distribution(hvdis_path ? hvdis_path : "");
    std::cout << "Number of pmts:" << npm << "\n";
}

void RichPM::read_tube_table(const char* path) {
    StdioFile f = open_or_exit(path, "File not Found:");
    LinePieces lines(f.get(), kTubeTableWidth);
    pm_record current = {};
    bool bad = false;  // the entry being filled cannot be kept
    std::string_view line;
    while (lines.next(line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string_view> words = split_words(line);
        if (words.empty()) continue;
        std::string_view w = words[0];
        // Keywords are matched as substrings of the first word; a "type" line resets the type to 0
        // before setting 4 or 16, so an unknown kind leaves 0.
        if (contains(w, "type")) {
            current.type = 0;
            if (words.size() > 1) {
                if (contains(words[1], "M4")) current.type = 4;
                if (contains(words[1], "M16")) current.type = 16;
            }
        }
        if (contains(w, "serial_no") && words.size() > 1) {
            // A serial needs room for its NUL, so one as long as the whole field is refused; the
            // entry is then marked bad and dropped at its position line.
            if (words[1].size() >= sizeof current.serial_no) {
                std::printf("%s line %d: serial %.*s longer than %zu characters, tube skipped\n", path, lines.line(),
                            static_cast<int>(words[1].size()), words[1].data(), sizeof current.serial_no - 1);
                bad = true;
            } else {
                std::memset(current.serial_no, 0, sizeof current.serial_no);
                std::memcpy(current.serial_no, words[1].data(), words[1].size());
            }
        }
        // A position line closes the entry, which is kept only when all three coordinates parse
        // and lie on the detector, room remains, and no earlier line marked it bad.
        if (contains(w, "position")) {
            int p[3] = {0, 0, 0};
            bool have = words.size() > 3 && leading_int(words[1], p[0]) && leading_int(words[2], p[1]) &&
                        leading_int(words[3], p[2]);
            bool inside = p[0] >= 0 && p[0] < kSupermodules && p[1] >= 0 && p[1] < kTubeRows && p[2] >= 0 &&
                          p[2] < kTubeColumns;
            if (!have || !inside) {
                std::printf("%s line %d: tube position not on the detector, tube skipped\n", path, lines.line());
            } else if (npm >= kMaxTubes) {
                std::printf("%s line %d: more than %d tubes, tube skipped\n", path, lines.line(), kMaxTubes);
            } else if (!bad) {
                std::memcpy(current.position, p, sizeof p);
                tubes[npm] = current;
                // A later tube at the same place overwrites this cell; the earlier entry stays in
                // tubes but can no longer be reached through pmgrid.
                pmgrid[p[0]][p[1]][p[2]] = npm;
                ++npm;
            }
            // Reset whether the entry was kept or not, so the fields of a skipped tube never carry
            // into the next one.
            current = {};
            bad = false;
        }
    }
}

void RichPM::read_settings(const char* path) {
    StdioFile f = open_or_exit(path, "File HV channels not Found: ");
    LinePieces lines(f.get(), kTubeTableWidth);
    std::string_view line;
    while (lines.next(line)) {
        if (line.empty() || line[0] == '-' || line[0] == 'C') continue;
        std::vector<std::string_view> words = split_words(line);
        // Only lines whose first word contains "ri/hv" are settings; the channel comes from the
        // last '/'-separated part of that word.
        if (words.size() < 2 || !contains(words[0], "ri/hv")) continue;
        std::string name(words[0]);
        int ch = name_to_ch(name.c_str());
        if (ch < 0 || ch >= kChannels) {
            std::printf("%s line %d: HV channel %d outside 0 to %d, line skipped\n", path, lines.line(), ch,
                        kChannels - 1);
            continue;
        }
        int value = 0;
        leading_int(words[1], value);
        hvset[ch] = value;
    }
}

void RichPM::read_distribution(const char* path) {
    StdioFile f = open_or_exit(path, "File HV distribution not found: ");
    LinePieces lines(f.get(), kDistributionWidth);
    // Starts at -1, so the first 'R' line makes sector 0; lines before any 'R' count as a nonzero
    // sector and are mirrored.
    int sector = -1;
    std::string_view line;
    while (lines.next(line)) {
        if (!line.empty() && line[0] == 'R') {
            ++sector;
            continue;
        }
        std::vector<std::string_view> fields = split_tabs(line);
        if (fields.empty()) continue;
        int row = 0;
        leading_int(fields[0], row);
        bool row_inside = row >= 0 && row < kBlockRows;
        bool row_reported = false;
        for (std::size_t k = 1; k < fields.size(); ++k) {
            int col = static_cast<int>(k - 1);
            int v = 0;
            leading_int(fields[k], v);
            if (v == 0) continue;  // no channel; still takes its column
            if (!row_inside) {
                // A row outside the range is reported once per line, not once per field.
                if (!row_reported)
                    std::printf("%s line %d: block row %d outside 0 to %d, line skipped\n", path, lines.line(), row,
                                kBlockRows - 1);
                row_reported = true;
                continue;
            }
            if (col >= kFieldsPerLine || v < 0 || v >= kChannels) {
                std::printf("%s line %d: field %d channel %d not on the map, field skipped\n", path, lines.line(),
                            col, v);
                continue;
            }
            // Six fields make one supermodule: field 14 gives a = 3, b = 2, mirrored to a = 10, b
            // = 3. Sector 0 therefore fills a in 1..13 and the other sectors fill a in 0..12.
            int a = col / 6 + 1;
            int b = col % 6;
            if (sector != 0) {
                a = 13 - a;
                b = 5 - b;
            }
            // Each channel fills a 2x2 square of tubes; block row 1 with b = 2 sets tube rows 2-3
            // and columns 4-5.
            hvchan[a][2 * row][2 * b] = v;
            hvchan[a][2 * row + 1][2 * b] = v;
            hvchan[a][2 * row][2 * b + 1] = v;
            hvchan[a][2 * row + 1][2 * b + 1] = v;
        }
    }
}

int RichPM::index(const char* sn) const {
    // This is a substring match on the serial and the first hit wins; a null or empty sn matches
    // the first tube whenever one was read.
    const char* wanted = sn ? sn : "";
    for (int i = 0; i < npm; ++i)
        if (std::strstr(tubes[i].serial_no, wanted) != nullptr) return i;
    return -1;
}

int RichPM::hvChannel(const char* sn) {
    int i = index(sn);
    // The result is also kept in last_hvch; an unknown serial gives and records 0.
    if (i < 0) return last_hvch = 0;
    const int* p = tubes[i].position;
    return last_hvch = hvchan[p[0]][p[1]][p[2]];
}

int RichPM::hv(const char* sn) {
    int i = index(sn);
    // The setting is the hvset value of the tube's channel in hvchan; an unknown serial gives and
    // records 0.
    if (i < 0) return last_hv = 0;
    const int* p = tubes[i].position;
    return last_hv = hvset[hvchan[p[0]][p[1]][p[2]]];
}

int name_to_ch(const char* name) {
    if (!name) return 0;
    std::string_view text(name);
    std::size_t parts = 0;
    std::string_view last;
    std::size_t i = 0;
    // Splits on runs of '/', counting only non-empty parts and keeping the last one; "ri/hv/12"
    // has three parts, and its last part "12" gives 12.
    while (i < text.size()) {
        while (i < text.size() && text[i] == '/') ++i;
        std::size_t start = i;
        while (i < text.size() && text[i] != '/') ++i;
        if (i > start) {
            ++parts;
            last = text.substr(start, i - start);
        }
    }
    int ch = 0;
    // A name with fewer than two parts, or whose last part does not parse, maps to channel 0, for
    // example "12" or "ri/hv/x".
    if (parts >= 2 && !leading_int(last, ch)) ch = 0;
    return ch;
}

// Both give 0 while no RichPM has been stored in richhv.
int hvslow(const char* sn) { return richhv ? richhv->hv(sn) : 0; }
int hvslowChannel(const char* sn) { return richhv ? richhv->hvChannel(sn) : 0; }
