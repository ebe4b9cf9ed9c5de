// The handle interface: a table of 100 stream slots and one dispatch per
// function on the kind of stream a slot holds.
#include "gpack_cxx.h"
#include "write_path.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "PublicED.h"
#include "filestream.h"
#include "kepstream.h"
#include "ramstream.h"
#include "shmstream.h"

// The C view of the shared types must match the C++ one byte for byte.
static_assert(sizeof(EventHdr) == 24 && offsetof(EventHdr, run) == 0 && offsetof(EventHdr, event) == 4 &&
              offsetof(EventHdr, exp) == 8 && offsetof(EventHdr, time) == 12 && offsetof(EventHdr, evclass) == 16 &&
              offsetof(EventHdr, type) == 20);
static_assert(GP_NAME_SIZE == datastream::kNameBufferSize && GP_FORMAT_SIZE == datastream::kFormatBufferSize);
static_assert(BigEndianIEEE == 1 && LittleEndianIEEE == 2 && LittleEndianGFloat == 3);
static_assert(ReadMode == 1 && WriteMode == 2);

namespace {

constexpr int kSlots = GP_MAX_STREAMS;

// A slot owns its stream from gp_setstream to gp_delstream; a null pointer marks
// a free slot. Streams still held when the process ends are deliberately not
// destroyed from a static destructor: their destructors may need statics of
// other modules that are gone by then, and the system closes the files and
// detaches the rings of an ending process anyway.
datastream* streams[kSlots];
// The kind of the stream in each slot, written only when the slot is filled:
// after a delete the slot is free because its pointer is null, whatever its
// kind entry still says.
int streamTypes[kSlots];

char errBuf[31];

// A filled slot, seen through its handle.
struct Slot {
    datastream* stream;
    int kind;
};

// The filled slot of a handle; its stream is null for a free slot or a handle
// out of range.
Slot filled(int h) {
    if (h < 0 || h >= kSlots || !streams[h]) return {nullptr, 0};
    return {streams[h], streamTypes[h]};
}

template <typename Stream>
Stream& as(const Slot& s) {
    return *static_cast<Stream*>(s.stream);
}

std::unique_ptr<datastream> makeStream(int kind) {
    switch (kind) {
    case GP_FILESTREAM: return std::make_unique<filestream>();
    case GP_SHMSTREAM: return std::make_unique<shmstream>();
    case GP_PUBLICED: return std::make_unique<PublicED>();
    case GP_KEPSTREAM: return std::make_unique<kepstream>();
    case GP_RAMSTREAM: return std::make_unique<ramstream>();
    default: return nullptr;
    }
}

// Kinds whose tables and events go through the base class's own operations.
bool isPlainStream(int kind) { return kind == GP_FILESTREAM || kind == GP_SHMSTREAM || kind == GP_RAMSTREAM; }
bool isDirectory(int kind) { return kind == GP_PUBLICED || kind == GP_KEPSTREAM; }

}  // namespace

extern "C" {

int gp_setstream(int kind) {
    int h = 0;
    while (h < kSlots && streams[h]) ++h;
    if (h == kSlots) return KEP_BUFFER_OVERFLOW;
    if (kind < GP_FILESTREAM || kind > GP_RAMSTREAM) return KEP_INVALID_DATA;
    std::unique_ptr<datastream> stream;
    try {
        stream = makeStream(kind);
    } catch (const std::bad_alloc&) {
        return KEP_OUT_OF_MEMORY;
    }
    if (!stream) return KEP_OUT_OF_MEMORY;
    streams[h] = stream.release();
    streamTypes[h] = kind;
    return h;
}

int gp_delstream(int h) {
    if (h < 0 || h >= kSlots) return KEP_INVALID_DATA;
    // The stream's own destructor decides what is closed, detached or freed.
    std::unique_ptr<datastream> doomed(streams[h]);
    streams[h] = nullptr;
    return 0;
}

int gp_settarget(int h, int target) {
    const Slot s = filled(h);
    if (!s.stream) return KEP_INVALID_DATA;
    if (s.kind != GP_FILESTREAM && s.kind != GP_SHMSTREAM) return KEP_NOT_IMPLEMENTED;
    // Only the three known codes become a TargetType; the stream refuses the rest.
    if (target < BigEndianIEEE || target > LittleEndianGFloat) return KEP_UNKNOWN_TARGET;
    return s.stream->settarget(static_cast<TargetType>(target));
}

int gp_setname(int h, const char* name, int mode) {
    const Slot s = filled(h);
    if (!s.stream) return KEP_INVALID_DATA;
    switch (s.kind) {
    case GP_FILESTREAM:
    case GP_KEPSTREAM: return as<filestream>(s).setname(name, mode);
    case GP_SHMSTREAM: return as<shmstream>(s).setname(name, mode);  // mode: the overwrite flag
    default: return KEP_NOT_IMPLEMENTED;
    }
}

int gp_setkey(int h, int key) {
    const Slot s = filled(h);
    if (!s.stream) return KEP_INVALID_DATA;
    if (s.kind != GP_SHMSTREAM) return KEP_NOT_IMPLEMENTED;
    as<shmstream>(s).setkey(key);
    return 0;
}

int gp_setbuf(int h, int size) {
    const Slot s = filled(h);
    if (!s.stream) return KEP_INVALID_DATA;
    switch (s.kind) {
    case GP_FILESTREAM:
    case GP_PUBLICED:
    case GP_KEPSTREAM:
        // The file stream refuses a size below 1 and keeps the one it had; that
        // refusal is passed on rather than reported as success.
        return as<filestream>(s).setbuf(size);
    case GP_SHMSTREAM: as<shmstream>(s).setbuf(size); return 0;
    default: return 0;  // a memory block has no buffer size to set
    }
}

int gp_create_ring(int h) {
    const Slot s = filled(h);
    if (!s.stream) return KEP_INVALID_DATA;
    if (s.kind != GP_SHMSTREAM) return KEP_NOT_IMPLEMENTED;
    return as<shmstream>(s).create();
}

int gp_destroy_ring(int h) {
    const Slot s = filled(h);
    if (!s.stream) return KEP_INVALID_DATA;
    if (s.kind != GP_SHMSTREAM) return KEP_NOT_IMPLEMENTED;
    return as<shmstream>(s).destroy();
}

int gp_open(int h) {
    const Slot s = filled(h);
    return s.stream ? s.stream->open() : KEP_INVALID_DATA;
}

int gp_close(int h) {
    const Slot s = filled(h);
    return s.stream ? s.stream->close() : KEP_INVALID_DATA;
}

// Pointer arguments that the streams take as references are checked here: a
// null one is refused with -16 instead of being dereferenced.

int gp_getevt(int h, EventHdr* hdr) {
    const Slot s = filled(h);
    if (!s.stream) return KEP_INVALID_DATA;
    if (!hdr) return KEP_INVALID_DATA;
    switch (s.kind) {
    case GP_PUBLICED: return as<PublicED>(s).getevt(*hdr);
    case GP_KEPSTREAM: return as<kepstream>(s).getevt(*hdr);
    default: return s.stream->getevt(*hdr);
    }
}

KEP_WRITE_PATH int gp_putevt(int h, const EventHdr* hdr) {
    const Slot s = filled(h);
    if (!s.stream) return KEP_INVALID_DATA;
    if (isDirectory(s.kind)) return KEP_NOT_IMPLEMENTED;
    if (!hdr) return KEP_INVALID_DATA;
    if (s.kind == GP_RAMSTREAM) return as<ramstream>(s).putevt(*hdr);
    return s.stream->putevt(*hdr);
}

int gp_gettabinfo(int h, char* name, int* ncols, int* nrows) {
    const Slot s = filled(h);
    if (!s.stream) return KEP_INVALID_DATA;
    if (!ncols || !nrows) return KEP_INVALID_DATA;
    if (isDirectory(s.kind)) return as<kepstream>(s).gettabinfo(name, *ncols, *nrows);
    return s.stream->gettabinfo(name, *ncols, *nrows);
}

int gp_skiptab(int h) {
    const Slot s = filled(h);
    if (!s.stream) return KEP_INVALID_DATA;
    if (isDirectory(s.kind)) return as<kepstream>(s).skiptab();
    return s.stream->skiptab();
}

int gp_gettab(int h, const char* name, int ncols, int nrows, char* format, void* data) {
    const Slot s = filled(h);
    if (!s.stream) return KEP_INVALID_DATA;
    if (isDirectory(s.kind)) return as<kepstream>(s).gettab(name, ncols, nrows, format, data);
    return s.stream->gettab(name, ncols, nrows, format, data);
}

KEP_WRITE_PATH int gp_puttab(int h, const char* name, int ncols, int nrows, const char* format, const void* data) {
    const Slot s = filled(h);
    if (!s.stream) return KEP_INVALID_DATA;
    if (!isPlainStream(s.kind)) return KEP_NOT_IMPLEMENTED;
    return s.stream->puttab(name, ncols, nrows, format, data);
}

KEP_WRITE_PATH int gp_flush(int h) {
    const Slot s = filled(h);
    if (!s.stream) return KEP_INVALID_DATA;
    if (!isPlainStream(s.kind)) return KEP_NOT_IMPLEMENTED;
    return s.stream->flushevt();
}

int gp_setevtype(int h, int type) {
    const Slot s = filled(h);
    if (!s.stream) return KEP_INVALID_DATA;
    if (isDirectory(s.kind)) {
        as<kepstream>(s).SetEventType(type);  // any value: unknown types pass over every tag
        return 0;
    }
    // The stream takes an EventType; a value that is none of them cannot be one.
    if (type < FullEvent || type > TagEvent) return KEP_INVALID_DATA;
    s.stream->setevtype(static_cast<EventType>(type));
    return 0;
}

int gp_getevtype(int h, int* type) {
    const Slot s = filled(h);
    if (!s.stream) return KEP_INVALID_DATA;
    if (!type) return KEP_INVALID_DATA;
    *type = isDirectory(s.kind) ? as<kepstream>(s).GetEventType() : s.stream->getevtype();
    return 0;
}

int gp_getevtpos(int h) {
    const Slot s = filled(h);
    if (!s.stream) return KEP_INVALID_DATA;
    if (isDirectory(s.kind)) return KEP_INVALID_DATA;
    return static_cast<int>(s.stream->getevtpos());
}

int gp_select(int h, const char* text) {
    const Slot s = filled(h);
    if (!s.stream) return KEP_INVALID_DATA;
    if (!isDirectory(s.kind)) return KEP_NOT_IMPLEMENTED;
    return as<kepstream>(s).select(text);
}

int gp_filter(int h, const EventProp* prop) {
    const Slot s = filled(h);
    if (!s.stream) return KEP_INVALID_DATA;
    if (!isDirectory(s.kind)) return KEP_NOT_IMPLEMENTED;
    if (!prop) return KEP_INVALID_DATA;
    return as<kepstream>(s).filter(*prop);
}

int gp_getkepinfo(int h, KepInfo* info) {
    const Slot s = filled(h);
    if (!s.stream) return KEP_INVALID_DATA;
    if (!isDirectory(s.kind)) return KEP_NOT_IMPLEMENTED;
    if (!info) return KEP_INVALID_DATA;
    as<kepstream>(s).getKepInfo(info);
    return 0;
}

int gp_putkepinfo(int h, const KepInfo* info) {
    const Slot s = filled(h);
    if (!s.stream) return KEP_INVALID_DATA;
    if (s.kind != GP_KEPSTREAM) return KEP_NOT_IMPLEMENTED;
    if (!info) return KEP_INVALID_DATA;
    return as<kepstream>(s).putKepInfo(info);
}

int gp_geteventaddr(int h, void** addr) {
    const Slot s = filled(h);
    if (!s.stream) return KEP_INVALID_DATA;
    if (s.kind != GP_RAMSTREAM) return KEP_NOT_IMPLEMENTED;
    if (!addr) return KEP_INVALID_DATA;
    return as<ramstream>(s).geteventaddr(addr);
}

int gp_seteventaddr(int h, void* addr, int len) {
    const Slot s = filled(h);
    if (!s.stream) return KEP_INVALID_DATA;
    if (s.kind != GP_RAMSTREAM) return KEP_NOT_IMPLEMENTED;
    return as<ramstream>(s).seteventaddr(addr, len);
}

const char* gp_errmsg(int h) {
    if (h < 0 || h >= kSlots) return "Stream number is out of range (0 : 99)";
    const Slot s = filled(h);
    if (!s.stream) return "Stream is not initialized";
    switch (s.kind) {
    case GP_FILESTREAM: return as<filestream>(s).getErrorMsg();
    case GP_SHMSTREAM:
    case GP_RAMSTREAM: return as<recordstream>(s).getErrorMsg();
    default: return as<kepstream>(s).getErrorMsg();
    }
}

const char* gp_rcmsg(int code) {
    static const char* const kNames[] = {
        "SUCCESS",        "FAILURE",         "END_OF_DATA",      "NOT_OPEN",          "BUFFER_OVERFLOW",
        "BUFFER_UNDERFLOW", "WRONG_DATA_SIZE", "NOT_EXIST",      "DISK_OVERFLOW",     "RESOURCE_BUSY",
        "TOO_MANY_LOCKS", "INTERRUPTED",     "DEADLOCK",         "TIMEOUT",           "INTERNAL_ERROR",
        "OUT_OF_MEMORY",  "INVALID_DATA",    "INVALID_FORMAT",   "UNEXPECTED_EOF",    "NOT_IMPLEMENTED",
        "UNKNOWN_TARGET", "EMPTY_STRUCTURE", "EMPTY_DATA_FORM"};
    constexpr int kNamed = static_cast<int>(sizeof kNames / sizeof kNames[0]);
    static_assert(kNamed == 23);
    if (code > 0)
        std::snprintf(errBuf, sizeof errBuf, "LENGTH = %d", code);
    else if (code > -kNamed)
        std::snprintf(errBuf, sizeof errBuf, "%s", kNames[-code]);
    else
        std::snprintf(errBuf, sizeof errBuf, "%s", "UNKNOWN ERROR");
    return errBuf;
}

}  // extern "C"
