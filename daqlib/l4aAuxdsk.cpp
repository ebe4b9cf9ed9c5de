// Reading DST files back as raw data-acquisition records: each event is read
// through the handle interface, its tables are walked up to "DEVT" and that
// table is unpacked into the handle's own buffer, from which the record is
// handed out in place.
#include "l4aAuxdsk.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "gpack_cxx.h"

namespace {

constexpr int kDstBufferSize = 32768;

// l4aDstOpen's own codes for the step that failed.
constexpr int kBufferNotSet = -12;
constexpr int kNameNotSet = -13;
constexpr int kFileNotOpened = -14;

// One per handle: the buffer the "DEVT" table is unpacked into. It only grows,
// so that a file is read with a handful of allocations and then none.
struct ReadBuffer {
    std::unique_ptr<std::uint32_t[]> words;
    std::int64_t capacity = 0;  // bytes

    void release() {
        words.reset();
        capacity = 0;
    }
};
ReadBuffer buf_arr[GP_MAX_STREAMS];

// The current table of the walk, shared by all handles. Sized to the longest
// name and descriptor a stream hands out, so that no table overflows them.
char tableName[GP_NAME_SIZE];
char tableFormat[GP_FORMAT_SIZE];
int tableCols = 0;
int tableRows = 0;

bool inRange(int handle) { return handle >= 0 && handle < GP_MAX_STREAMS; }

// Makes the handle's buffer hold at least `bytes`; a larger table replaces the
// buffer by one of exactly its size, without keeping the old contents.
int reserve(ReadBuffer& b, std::int64_t bytes) {
    if (bytes <= b.capacity) return 0;
    b.release();
    const std::int64_t words = (bytes + 3) / 4;
    b.words.reset(new (std::nothrow) std::uint32_t[static_cast<std::size_t>(words)]);
    if (!b.words) return KEP_OUT_OF_MEMORY;
    b.capacity = bytes;
    return 0;
}

// Gives a failed open's handle back so that nothing stays in use.
int abandonOpen(int handle, int code) {
    gp_delstream(handle);
    buf_arr[handle].release();
    return code;
}

}  // namespace

extern "C" {

int l4aDstOpen(const char* path, int verbose) {
    const int handle = gp_setstream(GP_FILESTREAM);
    if (handle < 0) {
        if (verbose) std::printf("l4aDstOpen(): Cannot get lun. rc = %d\n", handle);
        return handle;
    }
    buf_arr[handle].release();

    int rc = gp_setbuf(handle, kDstBufferSize);
    if (rc < 0) {
        if (verbose) std::printf("l4aDstOpen(): Cannot set buffer. rc = %d : %s\n", rc, gp_errmsg(handle));
        return abandonOpen(handle, kBufferNotSet);
    }
    rc = gp_setname(handle, path, ReadMode);
    if (rc < 0) {
        if (verbose) std::printf("l4aDstOpen(): Cannot set filename. rc = %d : %s\n", rc, gp_errmsg(handle));
        return abandonOpen(handle, kNameNotSet);
    }
    rc = gp_open(handle);
    if (rc < 0) {
        if (verbose) std::printf("l4aDstOpen(): Cannot open file. rc = %d : %s\n", rc, gp_errmsg(handle));
        return abandonOpen(handle, kFileNotOpened);
    }
    return handle;
}

int l4aGetDaq(int handle, unsigned char** out, int verbose) {
    if (!out) {
        if (verbose) std::printf("l4aGetDataLen(): no place for the record address\n");
        return KEP_INVALID_DATA;
    }
    EventHdr header;
    int rc = gp_getevt(handle, &header);
    if (rc < 0) {
        if (verbose) {
            if (rc == KEP_END_OF_DATA)
                std::printf("l4aGetDataLen(): end of file\n");
            else
                std::printf("l4aGetDataLen(): rc=%d : %s\n", rc, gp_errmsg(handle));
        }
        return rc;
    }
    // A handle that reads is a valid slot of the handle interface, so in range;
    // the check keeps the buffer table safe whatever the handle table does.
    if (!inRange(handle)) return KEP_INVALID_DATA;

    int type = -1;
    gp_getevtype(handle, &type);
    if (type != FullEvent) {
        if (verbose) std::printf("\nl4aGetDataLen(): This is not DST file \n\n");
        return KEP_FAILURE;
    }

    int size;
    for (;;) {
        size = gp_gettabinfo(handle, tableName, &tableCols, &tableRows);
        if (size < 0) {
            if (verbose) std::printf("l4aGetDataLen(): Error %d : %s\n", size, gp_errmsg(handle));
            return size;
        }
        if (std::strcmp(tableName, "DEVT") == 0) break;
        gp_skiptab(handle);
    }
    if (verbose) std::printf("l4aGetDataLen(): Table name=%s length=%d \n", tableName, size);

    // gettab fills ncols x nrows words; the announced size is never smaller for a
    // table the stream accepted, but the buffer must hold whichever is larger.
    ReadBuffer& buffer = buf_arr[handle];
    const std::int64_t filled = std::int64_t{tableCols} * tableRows * 4;
    rc = reserve(buffer, filled > size ? filled : size);
    if (rc < 0) {
        if (verbose) std::printf("l4aDstToDaq(): Cannot allocate %d bytes for the table.\n", size);
        return rc;
    }
    rc = gp_gettab(handle, tableName, tableCols, tableRows, tableFormat, buffer.words.get());
    if (rc < 0 && rc != KEP_END_OF_DATA) {
        if (verbose) std::printf("l4aDstToDaq(): Cannot get table. rc=%d : %s\n", rc, gp_errmsg(handle));
        return rc;
    }
    // Element 0 is a leading word; the record starts with element 1.
    *out = reinterpret_cast<unsigned char*>(buffer.words.get()) + 4;
    return size - 4;
}

int l4aDstClose(int handle, int /*verbose*/) {
    int rc = gp_close(handle);
    if (rc < 0) {
        std::printf("l4aDstClose(): Close error %d : %s\n", rc, gp_errmsg(handle));
        return rc;
    }
    rc = gp_delstream(handle);
    if (rc < 0) {
        std::printf("l4aDstClose():gp_delstream() error %d : %s\n", rc, gp_errmsg(handle));
        return rc;
    }
    if (inRange(handle)) buf_arr[handle].release();
    return 0;
}

}  // extern "C"
