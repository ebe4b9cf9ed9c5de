// A direct decode of a raw event file (no LOG headers, as tools/make_sample
// writes it), independent of the reader: the benchmarks check what a scan
// counted against it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kep::bench {

struct DecodedFed {
    std::uint16_t fedid, recid, bxn;
    const std::uint8_t* payload;
    std::uint16_t len;
};

inline std::uint32_t be32_at(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
inline std::uint16_t be16_at(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

// Calls on_event(feds, bx) for every event in file order: the FED blocks of
// component `compid` (those with the pass-over bit 0x8000 left out) and the
// bunch crossing of the event-data block (the last one seen). Stops at the
// first event without such a block, as the scans do. Returns the events passed.
template <class OnEvent>
long decode_raw_file(const std::string& path, std::uint16_t compid, OnEvent&& on_event) {
    const int fd = open(path.c_str(), O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        std::exit(1);
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (mapped == MAP_FAILED) {
        std::fprintf(stderr, "cannot map %s\n", path.c_str());
        std::exit(1);
    }
    const auto* file = static_cast<const std::uint8_t*>(mapped);
    long events = 0;
    std::uint16_t bx = 0;
    std::vector<DecodedFed> feds;
    for (std::size_t at = 0; at + 24 <= size;) {
        const std::uint32_t bc = be32_at(file + at);
        if (bc < 24 || at + bc > size) break;
        feds.clear();
        for (std::size_t slb = at + 20; slb + 20 <= at + bc - 4;) {
            const std::uint32_t slb_bc = be32_at(file + slb);
            const std::uint16_t comp = be16_at(file + slb + 8);
            if (comp == 0) bx = be16_at(file + slb + 16 + 40);
            if (comp == compid) {
                for (std::size_t fed = slb + 16; fed + 8 <= slb + slb_bc - 4;) {
                    const std::uint16_t fed_bc = be16_at(file + fed);
                    const std::uint16_t recid = be16_at(file + fed + 4);
                    if ((recid & 0x8000) == 0)
                        feds.push_back({be16_at(file + fed + 2), recid, be16_at(file + fed + 6), file + fed + 8,
                                        static_cast<std::uint16_t>(fed_bc - 8)});
                    fed += fed_bc;
                }
            }
            slb += slb_bc;
        }
        if (feds.empty()) break;
        on_event(feds, bx);
        ++events;
        at += bc;
    }
    munmap(mapped, size);
    return events;
}

// FNV-1a over words, for digests of counters.
class Fnv {
public:
    template <class T>
    void add(T value) {
        for (unsigned i = 0; i < sizeof value; ++i) {
            h_ ^= static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
            h_ *= 0x100000001b3ull;
        }
    }
    std::uint64_t value() const { return h_; }

private:
    std::uint64_t h_ = 0xcbf29ce484222325ull;
};

}  // namespace kep::bench
