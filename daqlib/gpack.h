/* The handle interface: every kind of event stream driven through small integer
   handles by plain functions, for data-acquisition programs written in C or C++.

   gp_setstream creates a stream of one kind and returns its handle (0 to 99);
   the other functions take the handle first, dispatch on the stream's kind and
   return the stream operation's own result: 0 or a positive count on success, a
   negative code of retcodes.h on failure. Besides those codes:
     -16 (INVALID_DATA)     the handle is free or outside 0 to 99;
     -19 (NOT_IMPLEMENTED)  the stream's kind does not offer the operation.
   gp_errmsg gives the stream's last message, gp_rcmsg the name of a code.

   Typical order for a file: gp_setstream(GP_FILESTREAM), gp_setbuf, gp_setname,
   gp_open, then gp_getevt with gp_gettabinfo and gp_gettab or gp_skiptab per
   table (or gp_putevt, gp_puttab per table, gp_flush per event), gp_close,
   gp_delstream. One thread: the handle table is process-wide and unguarded. */
#ifndef KEP_GPACK_H
#define KEP_GPACK_H

#include <stdint.h>

#include "export.h"
#include "kepinfo.h"
#include "retcodes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The library's own C++ code sees the stream classes' types instead of these
   plain copies (gpack_cxx.h): same layouts, same names and values. */
#ifndef KEP_GPACK_CXX_TYPES

/* The six words that head every event, in host order. */
typedef struct EventHdr {
    int32_t run;
    int32_t event;   /* event number */
    int32_t exp;     /* experiment */
    int32_t time;    /* seconds since 1970 */
    int32_t evclass; /* trigger-class bits */
    int32_t type;    /* EventType */
} EventHdr;
typedef char kep_eventhdr_layout_check[sizeof(EventHdr) == 6 * 4 ? 1 : -1];

/* Representation of the events a stream writes. */
typedef enum TargetType { BigEndianIEEE = 1, LittleEndianIEEE = 2, LittleEndianGFloat = 3 } TargetType;
/* Word 5 of an event header. */
typedef enum EventType { FullEvent = 0, MiniEvent = 1, TagEvent = 2 } EventType;
/* Mode of gp_setname on a file or directory stream. */
typedef enum FileModes { ReadMode = 1, WriteMode = 2 } FileModes;
#endif

/* Stream kinds of gp_setstream. */
enum GpStreamKind {
    GP_FILESTREAM = 1, /* a disk file */
    GP_SHMSTREAM = 2,  /* a shared-memory ring, one event per record */
    GP_PUBLICED = 3,   /* the event directory of the whole data tree */
    GP_KEPSTREAM = 4,  /* the event directory of one run's index file */
    GP_RAMSTREAM = 5   /* memory blocks exchanged with the caller */
};

#define GP_MAX_STREAMS 100
/* gp_gettabinfo copies the table's whole name and gp_gettab its whole format
   descriptor: buffers of these sizes hold every name and descriptor a stream
   accepts. */
#define GP_NAME_SIZE 256
#define GP_FORMAT_SIZE 1024

/* ---- Creation and deletion ---- */
/* A new stream of the kind (GpStreamKind) in the lowest free slot: its handle,
   -4 all slots taken, -16 unknown kind, -15 out of memory. */
int gp_setstream(int kind);
/* Destroys the stream (its destructor closes or detaches what it holds) and frees
   the slot: 0, also for a free slot; -16 for a handle outside 0 to 99. */
int gp_delstream(int h);

/* ---- Naming and media (file 1, ring 2, directories 3 and 4, memory 5) ---- */
/* Representation of the events written next (a TargetType): 1, 2. */
int gp_settarget(int h, int target);
/* File name and FileModes (1, 4), or the ring's key file and overwrite flag (2). */
int gp_setname(int h, const char* name, int mode);
/* IPC key of the ring (2). */
int gp_setkey(int h, int key);
/* File buffer size (1, 3, 4) or ring size (2) for the next open; no effect on 5. */
int gp_setbuf(int h, int size);
/* Makes (or empties) the ring, or removes it (2). */
int gp_create_ring(int h);
int gp_destroy_ring(int h);
int gp_open(int h);
int gp_close(int h);

/* ---- Events and tables ---- */
/* Reads the next event's header (the next selected event for 3 and 4). */
int gp_getevt(int h, EventHdr* hdr);
/* Starts writing an event: 1, 2, 5. */
int gp_putevt(int h, const EventHdr* hdr);
/* Announces the next table: its unpacked byte size, -2 at the end of the event.
   name must hold GP_NAME_SIZE bytes. */
int gp_gettabinfo(int h, char* name, int* ncols, int* nrows);
int gp_skiptab(int h);
/* Unpacks the announced table into nrows rows of ncols 32-bit words; its
   descriptor goes to format (GP_FORMAT_SIZE bytes). */
int gp_gettab(int h, const char* name, int ncols, int nrows, char* format, void* data);
/* Writes one table of nrows rows of ncols 32-bit words: 1, 2, 5. */
int gp_puttab(int h, const char* name, int ncols, int nrows, const char* format, const void* data);
/* Ends the event and hands it to the medium: 1, 2, 5. */
int gp_flush(int h);
/* Word 5 of the current header (1, 2, 5; an EventType 0 to 2, else -16), or the
   directory's event type (3, 4). */
int gp_setevtype(int h, int type);
int gp_getevtype(int h, int* type);
/* Stream position of the current event (1, 2, 5); -16 for directories. */
int gp_getevtpos(int h);

/* ---- Event directories (3, 4) ---- */
int gp_select(int h, const char* text);
/* 1 selected, 0 rejected, or a negative code. */
int gp_filter(int h, const EventProp* prop);
int gp_getkepinfo(int h, KepInfo* info);
/* Writes a tag (4 only). */
int gp_putkepinfo(int h, const KepInfo* info);

/* ---- Memory blocks (5) ---- */
/* *addr := the block of the event last flushed; returns its length. */
int gp_geteventaddr(int h, void** addr);
/* The block the next gp_getevt reads; the caller keeps it valid until then. */
int gp_seteventaddr(int h, void* addr, int len);

/* ---- Texts ---- */
/* The stream's last message; it lives in the stream and changes with its next
   failure. */
const char* gp_errmsg(int h);
/* The name of a return code ("LENGTH = %d" for a positive value), in a static
   buffer that the next call overwrites. */
const char* gp_rcmsg(int code);

#ifdef __cplusplus
}
#endif

#endif
