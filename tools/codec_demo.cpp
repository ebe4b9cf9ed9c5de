// Packs a small sample table in each target representation, prints the packed
// blocks word by word as they lie in memory, reads the table back and prints it.
// The sample's columns are chosen so that every column coding appears: raw
// integers, a bit string, a repetition list, floats, a bit word, compact and
// plain text.
#include "cnp.h"
#include "tabledef.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// kCols follows SampleTable: one word per column, except name, which fills row[5] and row[6], so 8
// in all.
constexpr const char* kDescriptor = "id:I,run:I1,adc:I1,energy:F,mask:B,name:2H1,note:H";
constexpr int kRows = 12;
constexpr int kCols = 8;

using Words = std::vector<std::uint32_t>;

// Each column's values suit its coding. row[1] takes only two values; row[2] = (r * 7) % 16 stays
// within 0..15, so r = 3 gives 5. row[4] is a single bit moving right, so r = 11 gives 0x00100000.
// energy runs from -1.0 to 1.75.
Words SampleTable() {
    static const char* const names[] = {"ALPHA", "BETA", "GAMMA", "DELTA", "EPSILON", "ZETA",
                                        "ETA",   "THETA", "IOTA", "KAPPA", "LAMBDA",  "MU"};
    Words t(kRows * kCols, 0);
    for (int r = 0; r < kRows; ++r) {
        std::uint32_t* row = &t[static_cast<std::size_t>(r * kCols)];
        row[0] = static_cast<std::uint32_t>(r + 1);                 // raw
        row[1] = r < 6 ? 1000u : 2000000u;                          // two runs: repetition
        row[2] = static_cast<std::uint32_t>((r * 7) % 16);          // 4-bit values: bit string
        const float energy = 0.25f * static_cast<float>(r) - 1.0f;  // floats
        std::memcpy(&row[3], &energy, 4);
        row[4] = 0x80000000u >> r;                                  // bit word, raw
        char name[8];
        // Names are blank-padded to 8 bytes. The longest, EPSILON, has 7 letters, so every name
        // fits.
        std::memset(name, ' ', sizeof name);
        std::memcpy(name, names[r], std::strlen(names[r]));
        std::memcpy(&row[5], name, 8);                              // compact text
        std::memcpy(&row[7], r % 2 ? "odd " : "even", 4);           // plain text
    }
    return t;
}

const char* TargetName(int target) {
    switch (target) {
    case 1: return "big-endian IEEE";
    case 2: return "little-endian IEEE";
    // Any target other than 1 or 2 gets this name, which main uses for target 3.
    default: return "little-endian GFloat";
    }
}

// code is the block's first word in host order. For H items, 1 means compact text; F items are
// always raw. For other items, 1 means bit string and 2 repetition.
const char* CodingName(const Item& item, std::uint32_t code) {
    if (item.type == 'H') return code == 1 ? "compact text" : "plain text";
    if (item.type == 'F') return "raw float";
    switch (code) {
    case 1: return "bit string";
    case 2: return "repetition";
    default: return "raw integer";
    }
}

// A stored word as its four bytes in memory order.
std::string MemoryHex(std::uint32_t w) {
    // On a little-endian host, the word 0x00000001 prints as 01000000.
    unsigned char b[4];
    std::memcpy(b, &w, 4);
    char out[9];
    std::snprintf(out, sizeof out, "%02x%02x%02x%02x", b[0], b[1], b[2], b[3]);
    return out;
}

void PrintBlock(const char* field, const Item& item, const std::uint32_t* words, int count, CnP& cnp) {
    std::uint32_t code = words[0];
    // The first word lies in the target's byte order and is swapped when the target differs,
    // before CodingName reads it.
    if (cnp.swaps()) code = kep::bswap32(code);
    std::printf("  %-7s %-13s %2d words:", field, CodingName(item, code), count);
    for (int i = 0; i < count; ++i) {
        if (i > 0 && i % 8 == 0) std::printf("\n  %29s", "");
        std::printf(" %s", MemoryHex(words[i]).c_str());
    }
    std::printf("\n");
}

void PrintTable(const Words& t) {
    std::printf("  %4s %8s %4s %8s %10s %-8s %-4s\n", "id", "run", "adc", "energy", "mask", "name", "note");
    for (int r = 0; r < kRows; ++r) {
        const std::uint32_t* row = &t[static_cast<std::size_t>(r * kCols)];
        float energy;
        std::memcpy(&energy, &row[3], 4);
        // One byte longer than the text and zeroed, so %s stops after the 8-byte name or the
        // 4-byte note.
        char name[9] = {};
        char note[5] = {};
        std::memcpy(name, &row[5], 8);
        std::memcpy(note, &row[7], 4);
        std::printf("  %4d %8d %4d %8.3f 0x%08x %-8s %-4s\n", static_cast<int>(row[0]), static_cast<int>(row[1]),
                    static_cast<int>(row[2]), static_cast<double>(energy), row[4], name, note);
    }
}

int Demo(int target, const Words& table, TableDef* def) {
    CnP cnp;
    cnp.settarget(target);
    std::printf("\n== target %d: %s ==\n", target, TargetName(target));

    // packtab returns the words it used, or a negative value on failure.
    Words packed(static_cast<std::size_t>(cnp.packedWordsBound(def, kRows)));
    const int n = cnp.packtab(def, table.data(), packed.data(), kRows, kCols);
    if (n < 0) {
        std::printf("packtab failed: %d\n", n);
        return 1;
    }
    std::printf("packed: %d words (the table has %d)\n", n, kRows * kCols);

    // Walk the blocks item by item to show each one with its coding.
    Words scratch(table.size(), 0);
    int pos = 0;
    int column = 0;
    for (const Field& field : def->format->fields) {
        for (const Item& item : field.items) {
            // An H item is decoded as one block spanning all its columns. Any other item is
            // decoded one column at a time, with count set to 1, into column + b.
            const int blocks = item.type == 'H' ? 1 : item.count;
            for (int b = 0; b < blocks; ++b) {
                Item one = item;
                if (item.type != 'H') one.count = 1;
                // Gets the words still left, n - pos, and returns how many it consumed. A result
                // of 0 or less stops the walk.
                const int used = cnp.DecodeItem(&one, packed.data() + pos, scratch.data() + column + b, kRows, kCols,
                                                n - pos);
                if (used <= 0) {
                    std::printf("block of %s does not decode: %d\n", field.name.c_str(), used);
                    return 1;
                }
                PrintBlock(field.name.c_str(), item, packed.data() + pos, used, cnp);
                pos += used;
            }
            // Advances by the item's full count either way, keeping column aligned with the next
            // item's first column.
            column += item.count;
        }
    }

    Words back(table.size(), 0);
    const int used = cnp.unpacktab(def, packed.data(), back.data(), kRows, kCols, n);
    std::printf("read back (%d words consumed):\n", used);
    PrintTable(back);
    // Both conditions are needed: the whole packed buffer consumed and every word equal to the
    // original.
    const bool same = used == n && back == table;
    std::printf("%s\n", same ? "read back equals the table written" : "READ BACK DIFFERS");
    return same ? 0 : 1;
}

}  // namespace

int main() {
    std::unique_ptr<TableDef> def;
    char msg[256] = "";
    // Parse writes its reason into msg, which stays empty if FromStrings fails.
    if (TableDef::FromStrings("SAMPLE", kDescriptor, def) != 0 || def->Parse(msg, sizeof msg) != 0) {
        std::fprintf(stderr, "descriptor does not parse: %s\n", msg);
        return 1;
    }
    const Words table = SampleTable();
    std::printf("table SAMPLE, descriptor \"%s\", %d rows of %d words\n", kDescriptor, kRows, kCols);
    std::printf("packed words are shown as their bytes in memory order\n");
    PrintTable(table);
    int failures = 0;
    // Any failing target makes the exit code 1.
    for (int target : {1, 2, 3}) failures += Demo(target, table, def.get());
    return failures == 0 ? 0 : 1;
}
