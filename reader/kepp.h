// Raw event reader: opens a file of raw data-acquisition records (with a LOG
// header before every record when the name contains ".daq") or a DST file
// (name containing ".dst"), steps through its events, decodes the event, SLB
// and FED blocks into host order and hands out the FED blocks of one detector
// component as 136-byte `fedrec` slots. One process-wide reader: one current
// file and one save slot for a second, independent handle on the same file.
#pragma once
#include <cstdint>
#include <cstdio>

#include "byte_order.h"
#include "kepp_records.h"

// ---- reader state of the last event read (host order) ----------------------
extern int isLE;   // 1 on a little-endian host, set only by is_little_endian()
extern int isLOG;  // 1 when the current file's name contains ".daq"
extern int isDST;  // 1 when the current file's name contains ".dst"
extern logh_t logh;      // LOG header of the last event read
extern evh_t evh;        // event header; bc ends as the bytes left (4 when well formed)
extern kepata_t kepata;  // last event-data block read; kept across events without one
extern std::uint32_t evt;  // event trailer of the last event read

// Sets isLE from the host's byte order and returns it. Call before any file is read.
int is_little_endian();
inline void swap_short(std::uint16_t* field) { *field = kep::bswap16(*field); }
inline void swap_long(std::uint32_t* field) { *field = kep::bswap32(*field); }

// Opens `name` (null: the file named last, again) and makes it current;
// 0 on success, 1 on failure. A failed open leaves the reader as it was; a
// successful one releases the handle that was current before.
int open_data_file(const char* name);
// Closes the current handle; 0, or 1 when it fails or no file is open.
int close_data_file();
// Saves the current handle and makes a second handle on the same file current;
// 0, or 1 (the saved handle stays current) when the second cannot be opened.
int reopen_data_file();
// Closes the second handle and makes the saved one current again; 0, or 1 when
// the close fails (the saved handle is made current all the same).
int reclose_data_file();
// 1 while a handle is current (between a successful open and its close).
int is_data_file_open();
// 1 when descriptor fd is open on a file that the reader has open (current or
// saved handle), compared by device and inode so that any name of it counts.
int is_data_file(int fd);

// Read len bytes into dst / pass over n bytes of the current record; the count,
// or -1 (also when no file is open).
int next_buf(int len, void* dst);
int skip_buf(int n);

// Positions the current handle so that the next get_nextev reads event n
// (1-based) and returns n; at the end of the file, or at a record too damaged to
// pass over, returns the number of records passed. 0 when no file is open.
int goto_event(int n);

// Reads the next event record and stores the FED blocks of component `compid`
// in recs[0 .. nrecs-1]; returns the number of slots filled. 0 at the end of the
// file, on a short read, on a damaged record and when the event holds no kept
// block of compid. Kept blocks beyond nrecs are passed over. A raw record whose
// length word is below the smallest record ends the readable data: this and
// every later call give 0 until goto_event or a new open. verbose nonzero
// prints the headers on standard output.
int get_nextev(fedrec* recs, int nrecs, std::uint16_t compid, int verbose);

// Copies the next event record of the current file to `out` without its LOG
// header and with only the SLB blocks of component 0 and `compid`. 1 when a
// record was written, 0 at the end of the input or on a short or damaged
// input record (a too-small length word ends the readable data as for
// get_nextev), -1 when the write failed or stored fewer bytes than the record.
int dump_cmp(std::FILE* out, std::uint16_t compid);
