/*
 * Keeps fixed-size entries in one malloc'd block and addresses entry i at byte i*size. Init must
 * come first because it sets every field, and Add grows the block by ext entries when it is full.
 */
#include "KepTable.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "retcodes.h"

int KepirSqlTable::Init(int entrySize, int entries, int step) {
    adr = nullptr;
    total = 0;
    ext = step;
    used = 0;
    max = 0;
    size = entrySize;
    if (entrySize < 1 || step < 0 || entries < 0) return KEP_FAILURE;
    // With no entries the block stays null, and the first Add grows it through realloc of null,
    // which allocates.
    if (entries == 0) return KEP_SUCCESS;
    adr = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(entries) * static_cast<std::size_t>(size)));
    if (adr == nullptr) return KEP_FAILURE;
    total = entries;
    return KEP_SUCCESS;
}

int KepirSqlTable::Add(const void* entry) {
    if (total < 0) return KEP_FAILURE;
    if (used >= total) {
        // An ext of 0 fixes the capacity, so a full table refuses the entry.
        if (ext < 1) return KEP_FAILURE;
        // For example, with size 8, total 4 and ext 2, the fifth Add asks for (4+2)*8 = 48 bytes.
        const std::size_t want = (static_cast<std::size_t>(total) + static_cast<std::size_t>(ext)) * static_cast<std::size_t>(size);
        // On failure the entries held so far stay owned by the table, so that
        // Drop still releases them.
        auto* grown = static_cast<unsigned char*>(std::realloc(adr, want));
        if (grown == nullptr) return KEP_FAILURE;
        adr = grown;
        total += ext;
    }
    std::memcpy(adr + static_cast<std::size_t>(used) * static_cast<std::size_t>(size), entry, static_cast<std::size_t>(size));
    const int index = used++;
    // Pop and Empty lower used but never max.
    if (used > max) max = used;
    return index;
}

int KepirSqlTable::Replace(const void* entry, int i) {
    void* place = Get(i);
    if (place == nullptr) return KEP_FAILURE;
    std::memcpy(place, entry, static_cast<std::size_t>(size));
    return i;
}

void* KepirSqlTable::Get(int i) const {
    // Bounds come from used, not total, so slots that are allocated but never filled are rejected.
    if (adr == nullptr || i < 0 || i >= used) return nullptr;
    return adr + static_cast<std::size_t>(i) * static_cast<std::size_t>(size);
}

void* KepirSqlTable::Pop() {
    if (adr == nullptr || used <= 0) return nullptr;
    --used;
    return adr + static_cast<std::size_t>(used) * static_cast<std::size_t>(size);
}

void KepirSqlTable::Drop() {
    std::free(adr);
    adr = nullptr;
    // After Drop, Add fails until Init runs again, since ext and total are 0.
    total = ext = used = size = max = 0;
}

void KepirSqlTable::Print() const {
    std::printf("Table: size=%d used=%d total=%d ext=%d max=%d adr=%d\n", size, used, total, ext, max,
                static_cast<int>(reinterpret_cast<std::uintptr_t>(adr)));
}
