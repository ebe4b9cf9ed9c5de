/* Reading DST files back as raw data-acquisition records, one event at a time.
   Each event's table "DEVT" carries one raw record; these functions hand it out
   in place, without decoding it. Usable from C and C++. */
#ifndef KEP_L4AAUXDSK_H
#define KEP_L4AAUXDSK_H

#ifdef __cplusplus
extern "C" {
#endif

/* Opens the DST file at path for reading. Returns a handle (0 or more) or a
   negative code: that of the handle interface when no stream can be created,
   -12 buffer size not set, -13 file name not set, -14 file not opened.
   verbose nonzero prints the failure on standard output. */
int l4aDstOpen(const char* path, int verbose);

/* Reads the next event of the file and stores in *out the address of the raw
   record carried by its "DEVT" table; returns the record's length in bytes.
   The record stays valid until the next l4aGetDaq or l4aDstClose on the handle.
   Returns -2 at the end of the file (and for an event without "DEVT"), -1 for an
   event that is not a full event, -16 for a handle that is not open (or a null
   out), or the negative code of the failed read. verbose nonzero prints what
   happened on standard output. */
int l4aGetDaq(int handle, unsigned char** out, int verbose);

/* Closes the file, deletes its stream and frees the handle's read buffer.
   Returns 0 or the negative code of the close or delete (-16 for a handle that
   is not open); errors are always printed. */
int l4aDstClose(int handle, int verbose);

#ifdef __cplusplus
}
#endif

#endif
