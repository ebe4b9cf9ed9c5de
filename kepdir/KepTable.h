// A growable array of fixed-size, plain entries: the storage of every
// translation table of the selection compiler.
//
// It is a plain record on purpose: a finished run table is itself stored as an
// entry of the table of run tables, copied byte for byte. Its owner releases
// the entries with Drop (the compiler does so on every exit path).
#pragma once

class KepirSqlTable {
public:
    // Makes the table valid and empty: `size` bytes per entry, `total` entries
    // allocated now, `ext` more at each growth. -1 for invalid arguments or
    // when memory is short.
    int Init(int size, int total, int ext);
    // Appends a copy of the entry; its index, or -1.
    int Add(const void* entry);
    // Copies the entry over entry i; i, or -1 when i is not in use.
    int Replace(const void* entry, int i);
    // The address of entry i, or nullptr when i is not in use.
    void* Get(int i) const;
    // Takes the last entry off; its address (valid until the next Add), or nullptr.
    void* Pop();
    int Nused() const { return used; }
    // Releases the entries; every member 0.
    void Drop();
    // No entries in use; the allocation is kept.
    void Empty() { used = 0; }
    // One line describing the table on standard output.
    void Print() const;

    int total = 0;  // entries allocated
    int ext = 0;    // entries added at each growth
    int used = 0;   // entries in use
    int size = 0;   // bytes per entry
    int max = 0;    // the highest `used` reached
    unsigned char* adr = nullptr;
};
