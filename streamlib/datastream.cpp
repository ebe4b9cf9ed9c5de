/*
 * Writes and reads events of tables on a byte-stream medium. A writer calls putevt, then puttab
 * once per table, then flushevt. puttab writes a definition object first when its definition has
 * no position yet or the medium is in-memory; flushevt adds the end object and patches the event
 * length into the header; a failure abandons the event and the medium drops its bytes. A reader
 * calls getevt, then gettabinfo to announce the next table (taking in definitions on the way),
 * then gettab to unpack it or skiptab to pass it, until gettabinfo meets the end object. Both
 * directions share the definition list, keyed by the stream position of each definition object;
 * state_ bits, writing_, unread_ and current_ hold the call order, and cnp_ does packing and byte
 * order.
 */
#include "datastream.h"
#include "write_path.h"


#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

// The smallest event: a header object and an end object.
constexpr std::int64_t kMinEventSize = datastream::kHeaderSize + datastream::kEndSize;
// A definition block holds at most a name and a descriptor of the longest accepted
// lengths with their NULs and padding.
constexpr int kMaxBlockLength = datastream::kNameBufferSize + datastream::kFormatBufferSize;

}  // namespace

datastream::datastream() = default;
datastream::~datastream() = default;

// ---------------------------------------------------------------------------
// Small helpers

KEP_WRITE_PATH std::uint32_t datastream::toTarget(std::uint32_t w) const { return cnp_.order().toTarget(w); }
std::uint32_t datastream::fromTarget(std::uint32_t w) const { return cnp_.order().fromTarget(w); }

// vsnprintf truncates to msg_, so a long name in a message shortens the text but never overruns
// the buffer.
void datastream::setError(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(msg_, sizeof msg_, fmt, ap);
    va_end(ap);
}

// Drops only the announced table; the definition list and the event's counters stay.
void datastream::forgetTable() {
    current_ = nullptr;
    pendingSize_ = 0;
    tablePos_ = 0;
    tableLength_ = 0;
}

// Grows the scratch buffer to hold `words` words. Old contents are not kept, so callers fill it
// only after growing.
int datastream::growScratch(std::int64_t words) {
    if (words < 1) words = 1;
    if (words <= scratchWords_) return 0;
    // INT_MAX / 4 + 1 words is 2^31 bytes; anything larger is refused as out of memory.
    if (words > INT_MAX / 4 + 1) return KEP_OUT_OF_MEMORY;
    std::unique_ptr<std::uint32_t[]> bigger(new (std::nothrow) std::uint32_t[words]);
    if (!bigger) return KEP_OUT_OF_MEMORY;
    scratch_ = std::move(bigger);
    scratchWords_ = words;
    return 0;
}

// Writes n bytes of the event being written; a short count is a failure.
KEP_WRITE_PATH int datastream::writeBytes(const void* bytes, int n) {
    noteWritten(getpos(), n);
    int rc = put(bytes, n);
    if (rc < 0) return rc;
    if (rc != n) return KEP_FAILURE;
    return 0;
}

// Whether the medium holds one event per record. A medium's kind never changes,
// so it is asked once rather than for every event written.
KEP_WRITE_PATH bool datastream::inMemoryMedium() {
    // mediumKind_ below 0 means not yet asked.
    if (mediumKind_ < 0) mediumKind_ = isInMemoryStreamType() ? 1 : 0;
    return mediumKind_ == 1;
}

// Room for n bytes of whole words straight in the medium's buffer, or null:
// objects built there need no copy.
KEP_WRITE_PATH std::uint32_t* datastream::wordArea(int n) {
    void* area = putArea(n);
    // An area that is not word-aligned is refused, and the object is built in a local buffer
    // instead.
    return area && reinterpret_cast<std::uintptr_t>(area) % alignof(std::uint32_t) == 0
               ? static_cast<std::uint32_t*>(area)
               : nullptr;
}

// Puts the n bytes of an object built in `area` (from wordArea), or, when there
// was none, in `local`: 0 or a code, as writeBytes.
KEP_WRITE_PATH int datastream::putWords(std::uint32_t* area, const std::uint32_t* local, int n) {
    if (!area) return writeBytes(local, n);
    // The object already sits in the medium's buffer, so committing it replaces the copy.
    noteWritten(getpos(), n);
    commitPut(n);
    return 0;
}

// The current event may have touched n bytes from `at` on.
KEP_WRITE_PATH void datastream::noteWritten(std::uint32_t at, int n) {
    // Keeps the furthest byte the event reached, capped at UINT32_MAX. Example: at 100, n 40 and
    // extent 120 give 140. abandonEvent discards up to this extent.
    writeExtent_ = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(UINT32_MAX, std::max<std::uint64_t>(writeExtent_, std::uint64_t{at} + n)));
}

// Reads n bytes that lie inside the current event. The data ending before them, or a
// medium that hands out fewer, means the event was cut short: -18.
int datastream::readObjectBytes(void* buffer, int n, const char* who) {
    int rc = get(buffer, n);
    readerPos_ = getpos();
    if (rc == n) return 0;
    // A short non-negative count and end of data both mean the event ends before its stated
    // length.
    if (rc >= 0 || rc == KEP_END_OF_DATA) {
        setError("%s: Unexpected end of data inside an event -- file corrupted.", who);
        return KEP_UNEXPECTED_EOF;
    }
    return rc;
}

// Ends a failed event being written: the medium drops what the event had written, and
// definitions written in it count as not written, so the next event starts cleanly
// where this one began.
int datastream::abandonEvent(int rc) {
    if (!writing_) return rc;
    writing_ = false;
    // Setting the flushed mark lets putevt's state check accept a new event.
    state_ = (state_ & ~kHeaderMark) | kFlushedMark;
    // In-memory media write definitions again with every record, so their positions need no reset.
    if (!isInMemoryStreamType()) {
        for (TableDef* d = defs_.get(); d; d = d->next.get())
            if (d->defpos >= eventPos_) d->defpos = 0;
    }
    // The range runs to eventPos_ at least, so the range is never empty-reversed even when nothing
    // was written.
    discardEvent(eventPos_, std::max(writeExtent_, eventPos_));
    forgetTable();
    return rc;
}

int datastream::dropUnfinishedEvent() {
    // Returns 0 whether or not an event was pending.
    if (writing_) abandonEvent(0);
    return 0;
}

void datastream::forgetDefinitionPositions() {
    // With all positions 0, the next puttab of each name writes its definition again, and no table
    // finds one by position.
    for (TableDef* d = defs_.get(); d; d = d->next.get()) d->defpos = 0;
}

void datastream::forgetDefinitions() {
    current_ = nullptr;
    defs_.reset();
}

// Without a way to check, the default accepts any event length.
int datastream::holdsBytes(unsigned int, unsigned int) { return 1; }

// The default only rewinds to the event's start; the end is not used.
int datastream::discardEvent(unsigned int from, unsigned int) { return setpos(from); }

// With no area, every object goes through the copy path of writeBytes.
void* datastream::putArea(int) { return nullptr; }

void datastream::commitPut(int) {}

int datastream::overwrite(unsigned int position, const void* bytes, int n) {
    // The position is put back after the patch, so writing resumes where it was.
    const std::uint32_t back = getpos();
    int rc = setpos(position);
    if (rc < 0) return rc;
    if ((rc = writeBytes(bytes, n)) < 0) return rc;
    return setpos(back);
}

// ---------------------------------------------------------------------------
// Writing

int datastream::settarget(TargetType target) { return cnp_.settarget(target); }

int datastream::gettarget() { return cnp_.gettarget(); }

KEP_WRITE_PATH int datastream::putevt(const EventHdr& hdr) {
    if (!is_open()) {
        setError("putevt: file is not open.");
        return KEP_NOT_OPEN;
    }
    // A previous event still open (not flushed or abandoned) blocks a new one.
    if (state_ != 0 && !(state_ & kFlushedMark)) return KEP_FAILURE;

    state_ &= ~(kHeaderMark | kFlushedMark);
    forgetTable();
    eventPos_ = 0;
    // In-memory media hold one event per record, starting at offset 0.
    if (inMemoryMedium())
        setpos(0);
    else
        eventPos_ = getpos();
    eventSize_ = 0;
    writeExtent_ = eventPos_;
    writing_ = true;

    hdr_ = hdr;
    std::uint32_t local[kHeaderSize / 4];
    std::uint32_t* area = wordArea(kHeaderSize);
    std::uint32_t* words = area ? area : local;
    // The length word starts at 0 and flushevt patches it. These three words are big-endian
    // whatever the target, so a reader finds length, ID and target code before it knows the byte
    // order.
    words[0] = kep::to_be32(0);
    words[1] = kep::to_be32(kHeaderObject);
    words[2] = kep::to_be32(static_cast<std::uint32_t>(cnp_.gettarget()));
    // Field by field: the table of the header's members would be one more page to touch.
    words[3] = toTarget(static_cast<std::uint32_t>(hdr_.run));
    words[4] = toTarget(static_cast<std::uint32_t>(hdr_.event));
    words[5] = toTarget(static_cast<std::uint32_t>(hdr_.exp));
    words[6] = toTarget(static_cast<std::uint32_t>(hdr_.time));
    words[7] = toTarget(static_cast<std::uint32_t>(hdr_.evclass));
    words[8] = toTarget(static_cast<std::uint32_t>(hdr_.type));
    static_assert(EventHdr::kWords == 6);
    int rc = putWords(area, local, kHeaderSize);
    if (rc < 0) {
        state_ |= kHeaderMark;  // so that abandoning clears it
        return abandonEvent(rc);
    }
    eventSize_ = kHeaderSize;
    state_ |= kHeaderMark;
    return 0;
}

int datastream::writeTableDef(TableDef* def) {
    const int L = def->blocklen;
    const int length = kDefinitionHeaderSize + L;
    // kDefinitionHeaderSize + L is taken to be whole words, since only length / 4 words are
    // reserved.
    int rc = growScratch(length / 4);
    if (rc < 0) return rc;
    // Each definition object stores its own position; tables carry that position as the reference
    // to it, and readers look definitions up by it.
    std::uint32_t defpos = getpos();
    std::uint32_t* w = scratch_.get();
    w[0] = toTarget(static_cast<std::uint32_t>(length));
    w[1] = toTarget(kDefinitionObject);
    w[2] = toTarget(defpos);
    w[3] = toTarget(static_cast<std::uint32_t>(L));
    std::memcpy(w + 4, def->block.get(), static_cast<std::size_t>(L));
    rc = writeBytes(w, length);
    if (rc < 0) return rc;
    def->defpos = defpos;
    eventSize_ += length;
    return 0;
}

KEP_WRITE_PATH int datastream::puttab(const char* name, int ncols, int nrows, const char* format, const void* data) {
    if (!is_open()) {
        setError("puttab: file is not open.");
        return KEP_NOT_OPEN;
    }
    if (!(state_ & kHeaderMark) || (state_ & kFlushedMark) || !writing_) {
        setError("puttab: 'putevt' call is missing.");
        return KEP_FAILURE;
    }
    if (ncols < 0 || nrows < 0) {
        setError("puttab: negative ncols %d or nrows %d.", ncols, nrows);
        return KEP_INVALID_DATA;
    }
    if (!name) {
        setError("puttab: table name is missing.");
        return KEP_FAILURE;
    }
    if (!data && nrows > 0) {
        setError("puttab: table data are missing.");
        return KEP_FAILURE;
    }

    // A known name reuses its stored definition; the format argument of later calls is not looked
    // at.
    TableDef* def = FindNameInList(name);
    if (!def) {
        if (std::strlen(name) >= kNameBufferSize) {
            setError("puttab: table name longer than %d characters.", kNameBufferSize - 1);
            return KEP_INVALID_DATA;
        }
        if (format && std::strlen(format) >= kFormatBufferSize) {
            setError("puttab: format descriptor longer than %d characters.", kFormatBufferSize - 1);
            return KEP_INVALID_DATA;
        }
        std::unique_ptr<TableDef> fresh;
        int rc = TableDef::FromStrings(name, format, fresh);
        if (rc < 0) {
            forgetTable();
            return rc;
        }
        rc = fresh->Parse(msg_, sizeof msg_);
        if (rc < 0) {
            forgetTable();
            return rc;
        }
        AddToList(std::move(fresh));
        def = defs_.get();
    }

    // rowlen is in bytes and width in words. Example: rowlen 20 gives width 5, so ncols 4 is
    // rejected.
    const int rowlen = cnp_.tabrowlen(def);
    if (rowlen < 0) return rowlen;
    const int width = rowlen / 4;
    if (ncols < width) {
        setError("puttab: ncols %d < row width %d of table '%s'.", ncols, width, def->name);
        return KEP_INVALID_DATA;
    }
    // The three-argument form reuses rowlen; packChecked below relies on this bound and on the
    // ncols check just made.
    const int bound = cnp_.packedWordsBound(def, nrows, rowlen);
    if (bound < 0) return bound;
    current_ = def;

    // A file stream writes a name's definition once, and later events fetch it from its earlier
    // position. An in-memory record must carry it every time, since readers of such records never
    // look outside one.
    if (def->defpos == 0 || inMemoryMedium()) {
        int rc = writeTableDef(def);
        if (rc < 0) {
            forgetTable();
            return rc;
        }
    }

    // The table object is built whole (sub-header, then the packed words) and
    // written with its final length, so no table of this stream is ever left on
    // the medium with a length word still to be patched. It is built in the
    // medium's own buffer when that has room, else in the scratch buffer.
    const int head = kTableHeaderSize / 4;
    // The area is reserved for the largest possible object in bytes, computed in 64 bits; only the
    // real length is committed.
    const std::int64_t most = 4 * (std::int64_t{head} + bound);
    std::uint32_t* w = most <= INT_MAX ? wordArea(static_cast<int>(most)) : nullptr;
    const bool inPlace = w != nullptr;
    if (!inPlace) {
        int rc = growScratch(std::int64_t{head} + bound);
        if (rc < 0) {
            forgetTable();
            return rc;
        }
        w = scratch_.get();
    }
    const int packed = cnp_.packChecked(def, static_cast<const unsigned int*>(data), w + head, nrows, ncols);
    if (packed < 0) {
        forgetTable();
        return packed;
    }
    const std::int64_t length = kTableHeaderSize + std::int64_t{4} * packed;
    if (length > INT_MAX) {
        setError("puttab: table '%s' is too large.", def->name);
        forgetTable();
        return KEP_INVALID_DATA;
    }
    // Nothing of the table is put yet, so this is the position where its object begins.
    tablePos_ = getpos();
    w[0] = toTarget(static_cast<std::uint32_t>(length));
    w[1] = toTarget(kTableObject);
    w[2] = toTarget(def->defpos);
    w[3] = toTarget(static_cast<std::uint32_t>(width));
    w[4] = toTarget(static_cast<std::uint32_t>(nrows));
    if (inPlace) {
        // Marking the extent before committing keeps the same order as writeBytes.
        noteWritten(tablePos_, static_cast<int>(length));
        commitPut(static_cast<int>(length));
    } else if (int rc = writeBytes(w, static_cast<int>(length)); rc < 0) {
        forgetTable();
        return rc;
    }
    // The sub-header values stay after forgetTable clears the announcement.
    tableLength_ = length;
    subDefPos_ = def->defpos;
    subNcols_ = width;
    subNrows_ = nrows;
    eventSize_ += length;
    state_ |= kTableMark;
    forgetTable();
    return 0;
}

KEP_WRITE_PATH int datastream::flushevt() {
    // kTableMark is required, so an event with no table is not flushed.
    if (!(state_ & kHeaderMark) || !(state_ & kTableMark) || (state_ & kFlushedMark) || !writing_) {
        setError("flushevt:'putevt' | 'puttab' call is missing.");
        return abandonEvent(KEP_INVALID_DATA);
    }
    std::uint32_t local[kEndSize / 4];
    std::uint32_t* area = wordArea(kEndSize);
    std::uint32_t* end = area ? area : local;
    // The end object repeats the header's run and event, which readEndObject checks.
    end[0] = toTarget(kEndSize);
    end[1] = toTarget(kEndObject);
    end[2] = toTarget(static_cast<std::uint32_t>(hdr_.run));
    end[3] = toTarget(static_cast<std::uint32_t>(hdr_.event));
    int rc = putWords(area, local, kEndSize);
    if (rc < 0) return abandonEvent(rc);
    eventSize_ += kEndSize;
    endWords_[0] = hdr_.run;
    endWords_[1] = hdr_.event;

    const std::uint32_t last = getpos();
    // eventSize_ adds up each object written. A different distance from eventPos_ means the
    // position moved outside those writes.
    if (eventSize_ != std::int64_t{last} - std::int64_t{eventPos_}) {
        setError("flushevt: eventSize=%d != lastpos:%d - eventPos:%d", static_cast<int>(eventSize_),
                 static_cast<int>(last), static_cast<int>(eventPos_));
        return abandonEvent(KEP_INTERNAL_ERROR);
    }
    if (eventSize_ > INT_MAX) {
        setError("flushevt: event of %lld bytes is too large.", static_cast<long long>(eventSize_));
        return abandonEvent(KEP_INVALID_DATA);
    }
    // The length is big-endian like the header's first words, and it is patched into the
    // placeholder written by putevt.
    const std::uint32_t length = kep::to_be32(static_cast<std::uint32_t>(eventSize_));
    if ((rc = overwrite(eventPos_, &length, 4)) < 0) return abandonEvent(rc);
    // The flush comes after the patch, so the flushed data carry the final length.
    if ((rc = buflush()) < 0) return abandonEvent(rc);
    writing_ = false;
    state_ |= kFlushedMark;
    return 0;
}

// ---------------------------------------------------------------------------
// Reading

int datastream::getevt(EventHdr& hdr) {
    if (!is_open()) return KEP_FAILURE;

    // Reading resets the writer's state, so a putevt after reads starts from a clean state.
    state_ &= ~(kHeaderMark | kFlushedMark);
    writing_ = false;
    forgetTable();
    const bool inMemory = isInMemoryStreamType() != 0;
    if (inMemory) eventPos_ = 0;

    // Skip what is left of the current event, unless the owner has moved the stream
    // since this stream last read from it: then the next event starts where it is.
    if (unread_ > 0 && getpos() == readerPos_) {
        int rc = setpos(static_cast<unsigned int>(eventPos_ + eventSize_));
        if (rc < 0) return rc;
    }
    const std::uint32_t start = getpos();
    if (!inMemory) eventPos_ = start;
    unread_ = 0;

    std::uint32_t words[2];
    // A count of 0 with no bytes read is a clean end of data; any partial header is a cut-short
    // event.
    int rc = get(words, 8);
    readerPos_ = getpos();
    if (rc < 0) {
        if (rc == KEP_END_OF_DATA && readerPos_ != start) {
            setError("getevt: Unexpected end of data inside an event header -- file corrupted.");
            return KEP_UNEXPECTED_EOF;
        }
        return rc;
    }
    if (rc == 0) return KEP_END_OF_DATA;
    if (rc != 8) {
        setError("getevt: Unexpected end of data inside an event header -- file corrupted.");
        return KEP_UNEXPECTED_EOF;
    }
    const std::uint32_t length = kep::from_be32(words[0]);
    const std::uint32_t id = kep::from_be32(words[1]);
    if (length == 0) {
        setError("getevt: Event length = 0 : corrupted file.");
        return KEP_UNEXPECTED_EOF;
    }
    if (id != kHeaderObject) {
        setError("getevt: EventHeader is not found: corrupted file.");
        return KEP_INVALID_DATA;
    }
    // Example: length 52 passes if at least kMinEventSize; length 50 fails the whole-word test.
    if (length < kMinEventSize || length % 4 != 0 || length > INT_MAX) {
        setError("getevt: Event length = %u : corrupted file.", length);
        return KEP_INVALID_DATA;
    }
    if (!holdsBytes(start, length)) {
        setError("getevt: Event length = %u exceeds the data : corrupted file.", length);
        return KEP_INVALID_DATA;
    }
    eventSize_ = length;
    // unread_ counts event bytes after the length and ID words still to be read.
    unread_ = std::int64_t{length} - 8;
    state_ |= kHeaderMark;

    std::uint32_t code;
    if ((rc = readObjectBytes(&code, 4, "getevt")) < 0) return rc;
    unread_ -= 4;
    code = kep::from_be32(code);
    if (code < 1 || code > 3) {
        // An unknown code leaves the context with neither order, so words are not swapped.
        cnp_.targetOrder = CnP::kNeitherOrder;
        cnp_.targetFloat = CnP::kIEEE;
        setError("getevt: Unknown target - corrupted file.");
        return KEP_INVALID_DATA;
    }
    cnp_.settarget(static_cast<int>(code));

    std::uint32_t h[EventHdr::kWords];
    if ((rc = readObjectBytes(h, sizeof h, "getevt")) < 0) return rc;
    unread_ -= sizeof h;
    // Each of the six header fields comes from target order to host order, in the order putevt
    // wrote them.
    for (int i = 0; i < EventHdr::kWords; ++i) hdr_.word(i) = static_cast<std::int32_t>(fromTarget(h[i]));
    hdr = hdr_;
    return static_cast<int>(eventSize_);
}

// Called after the definition's length and ID words are read. It reads the position word, L and
// the block, which is the rest of an object of objectLength bytes. It returns the bytes read, 8 +
// L.
int datastream::CheckTableDef(std::uint32_t objectLength, bool otherOrder) {
    std::uint32_t words[2];
    int rc = readObjectBytes(words, 8, "gettabinfo");
    if (rc < 0) return rc;
    // For a definition written in the other order, fromTarget leaves the word reversed, and a
    // second swap restores it.
    const std::uint32_t L = otherOrder ? kep::bswap32(fromTarget(words[1])) : fromTarget(words[1]);
    if (L == 0 || L % 4 != 0 || L > static_cast<std::uint32_t>(kMaxBlockLength) ||
        std::uint64_t{L} + kDefinitionHeaderSize != objectLength) {
        setError("gettabinfo: TableDef block length %u -- file corrupted.", L);
        return KEP_INVALID_DATA;
    }
    char block[kMaxBlockLength];
    if ((rc = readObjectBytes(block, static_cast<int>(L), "gettabinfo")) < 0) return rc;

    std::unique_ptr<TableDef> fresh;
    rc = TableDef::FromBlock(block, static_cast<int>(L), fresh);
    if (rc < 0) {
        if (rc == KEP_INVALID_DATA) setError("gettabinfo: TableDef block is not two strings -- file corrupted.");
        current_ = nullptr;
        return rc;
    }
    // The block of a repeated name is read but dropped; the count still reports it, so unread_
    // stays right.
    if (TableDef* known = FindNameInList(fresh->name)) {
        current_ = known;  // the first definition of a name wins
        return static_cast<int>(8 + L);
    }
    if (std::strlen(fresh->name) >= kNameBufferSize || std::strlen(fresh->descriptor) >= kFormatBufferSize) {
        setError("gettabinfo: TableDef name or descriptor too long -- file corrupted.");
        current_ = nullptr;
        return KEP_INVALID_DATA;
    }
    rc = fresh->Parse(msg_, sizeof msg_);
    if (rc < 0) {
        current_ = nullptr;
        return rc;
    }
    AddToList(std::move(fresh));
    current_ = defs_.get();
    return static_cast<int>(8 + L);
}

int datastream::gettabinfo(char* name, int& ncols, int& nrows) {
    if (!is_open() || !(state_ & kHeaderMark)) return KEP_FAILURE;

    // A table already announced and not yet read or skipped is announced again with the same size.
    if (current_) {
        if (name) std::strcpy(name, current_->name);
        if (pendingSize_ == 0) return KEP_INTERNAL_ERROR;
        return static_cast<int>(pendingSize_);
    }

    // Definitions are taken in as they come; the first table or the end object
    // ends the call.
    for (;;) {
        // p is where the object begins; the writer stored the same value as a definition's defpos.
        const std::uint32_t p = getpos();
        std::uint32_t length, id;
        int rc = readObjectHead(length, id);
        if (rc < 0) return rc;
        if (id == kEndObject) return readEndObject();
        if (id == kTableObject) return readTableObject(p, length, name, ncols, nrows);
        rc = CheckTableDef(length);
        if (rc < 0) return rc;
        unread_ -= rc;
        // The definition just read takes the position of its object, so tables of this event find
        // it.
        claimPosition(current_, p);
        current_ = nullptr;
    }
}

int datastream::readObjectHead(std::uint32_t& length, std::uint32_t& id) {
    // Fewer than 8 bytes left means the event ran out before an end object.
    if (unread_ < 8) {
        setError("gettabinfo: eventLength %d != 0", static_cast<int>(unread_));
        return KEP_INVALID_DATA;
    }
    std::uint32_t words[2];
    int rc = readObjectBytes(words, 8, "gettabinfo");
    if (rc < 0) return rc;
    unread_ -= 8;
    length = fromTarget(words[0]);
    id = fromTarget(words[1]);
    if (!knownObject(id)) {
        setError("gettabinfo: Unknown ObjID %d -- file corrupted.", static_cast<int>(id));
        return KEP_INVALID_DATA;
    }
    // Compared in 64 bits, an object longer than the rest of the event is rejected before any of
    // its body is read.
    if (!objectLengthFits(id, length) || std::int64_t{length} - 8 > unread_) {
        if (id == kEndObject && length == kEndSize) {
            setError("gettabinfo: eventLength %d != 0", static_cast<int>(unread_ - 8));
        } else {
            setError("gettabinfo: Object length %u of ObjID %d -- file corrupted.", length, static_cast<int>(id));
        }
        return KEP_INVALID_DATA;
    }
    return 0;
}

int datastream::readEndObject() {
    std::uint32_t end[2];
    int rc = readObjectBytes(end, 8, "gettabinfo");
    if (rc < 0) return rc;
    unread_ -= 8;
    // The end object must be the last bytes of the event.
    if (unread_ != 0) {
        setError("gettabinfo: eventLength %d != 0", static_cast<int>(unread_));
        return KEP_INVALID_DATA;
    }
    endWords_[0] = static_cast<std::int32_t>(fromTarget(end[0]));
    endWords_[1] = static_cast<std::int32_t>(fromTarget(end[1]));
    // KEP_END_OF_DATA here means the event has no more tables, not that the medium ended.
    if (endWords_[0] != hdr_.run || endWords_[1] != hdr_.event) return KEP_INVALID_DATA;
    return KEP_END_OF_DATA;
}

int datastream::readTableObject(std::uint32_t position, std::uint32_t length, char* name, int& ncols, int& nrows) {
    tablePos_ = position;
    tableLength_ = length;
    // The whole body counts as consumed now, so gettab and skiptab need no further bookkeeping of
    // unread_.
    unread_ -= std::int64_t{length} - 8;
    std::uint32_t sub[3];
    int rc = readObjectBytes(sub, 12, "gettabinfo");
    if (rc < 0) {
        forgetTable();
        return rc;
    }
    subDefPos_ = fromTarget(sub[0]);
    subNcols_ = static_cast<int>(fromTarget(sub[1]));
    subNrows_ = static_cast<int>(fromTarget(sub[2]));

    TableDef* def = FindPositionInList(subDefPos_);
    if (!def) {
        // Offsets repeat across in-memory records, so a definition must be in the same record.
        if (isInMemoryStreamType()) {
            setError("gettabinfo: No TableDef found - wrong event format.");
            forgetTable();
            return KEP_INVALID_DATA;
        }
        if ((rc = fetchEarlierDefinition(def)) < 0) {
            forgetTable();
            return rc;
        }
    }

    if (name) std::strcpy(name, def->name);
    if (!def->format) {
        setError("gettabinfo: Empty data format -- internal error.");
        forgetTable();
        return KEP_EMPTY_DATA_FORM;
    }
    const int rowlen = cnp_.tabrowlen(def);
    if (rowlen < 0) {
        forgetTable();
        return rowlen;
    }
    if (subNcols_ != rowlen / 4 || subNrows_ < 0) {
        setError("gettabinfo: table '%s' has ncols %d and nrows %d, row width %d -- file corrupted.", def->name,
                 subNcols_, subNrows_, rowlen / 4);
        forgetTable();
        return KEP_INVALID_DATA;
    }
    // Example: rowlen 12 and 100 rows give 1200 bytes. Zero rows give 4, so the size is never 0,
    // which gettabinfo treats as an internal error.
    const std::int64_t size = subNrows_ == 0 ? 4 : std::int64_t{rowlen} * subNrows_;
    if (size > INT_MAX) {
        setError("gettabinfo: table '%s' of %d rows is too large -- file corrupted.", def->name, subNrows_);
        forgetTable();
        return KEP_INVALID_DATA;
    }
    current_ = def;
    pendingSize_ = size;
    ncols = subNcols_;
    nrows = subNrows_;
    return static_cast<int>(pendingSize_);
}

// A file stream writes a name's definition once: a table of a later event
// finds it at its position in an earlier event, read from there and then back.
int datastream::fetchEarlierDefinition(TableDef*& def) {
    // Reading from the earlier event does not touch unread_, since those bytes lie outside the
    // current event.
    const std::uint32_t here = getpos();
    int rc = setpos(subDefPos_);
    if (rc < 0) return rc;
    std::uint32_t dh[2];
    if ((rc = readObjectBytes(dh, 8, "gettabinfo")) < 0) return rc;
    std::uint32_t dlen = fromTarget(dh[0]);
    std::uint32_t did = fromTarget(dh[1]);
    // The definition went out with the first event that used the name, whose
    // target order may differ from this event's: its ID word tells.
    const bool otherOrder = did != kDefinitionObject && kep::bswap32(did) == kDefinitionObject;
    if (otherOrder) {
        did = kDefinitionObject;
        dlen = kep::bswap32(dlen);
    }
    if (did != kDefinitionObject) {
        setError("gettabinfo: ObjID %d is not TableDef -- file corrupted.", static_cast<int>(did));
        return KEP_INVALID_DATA;
    }
    if ((rc = CheckTableDef(dlen, otherOrder)) < 0) return rc;
    // CheckTableDef sets current_ to the new or already known definition for the name.
    def = current_;
    claimPosition(def, subDefPos_);
    if ((rc = setpos(here)) < 0) return rc;
    // readObjectBytes last recorded the definition's position; after moving back, getevt's check
    // for an outside move must see this one.
    readerPos_ = getpos();
    return 0;
}

int datastream::gettab(const char* name, int ncols, int nrows, char* format, void* data) {
    if (!current_) {
        setError("gettab: it's likely 'gettabinfo' call is missing");
        return KEP_FAILURE;
    }
    if (ncols < 0 || nrows < 0) {
        setError("gettab: negative ncols %d or nrows %d.", ncols, nrows);
        return KEP_INVALID_DATA;
    }
    // No pending size means nothing left to unpack, except a zero-row request.
    if (pendingSize_ == 0 && nrows != 0) return KEP_END_OF_DATA;
    if (!name || std::strcmp(name, current_->name) != 0) {
        setError("gettab: input 'name' != 'table name'");
        return KEP_FAILURE;
    }
    if (format) std::strcpy(format, current_->descriptor);
    if (subNcols_ > ncols) {
        setError("gettab: input parameter 'ncols' < 'table ncols'");
        return KEP_FAILURE;
    }
    // Computed in 64 bits. Example: ncols 10 and nrows 1000 give 40000 bytes.
    const std::int64_t outBytes = std::int64_t{ncols} * nrows * 4;
    if (outBytes > INT_MAX) {
        setError("gettab: ncols %d x nrows %d is too large.", ncols, nrows);
        return KEP_INVALID_DATA;
    }
    if (!data && outBytes > 0) {
        setError("gettab: no array for the table data.");
        return KEP_FAILURE;
    }
    // Only the format's columns are unpacked, so the other words of each row read as zero.
    if (outBytes > 0) std::memset(data, 0, static_cast<std::size_t>(outBytes));

    // inSize is the packed data after the table's sub-header.
    const std::int64_t inSize = tableLength_ - kTableHeaderSize;
    int rc = growScratch(inSize / 4);
    if (rc < 0) return rc;
    TableDef* def = current_;
    // From here on the table's bytes are consumed: whatever happens, it is no longer
    // announced, so that the next gettabinfo reads the object after it.
    forgetTable();
    if ((rc = readObjectBytes(scratch_.get(), static_cast<int>(inSize), "gettab")) < 0) return rc;
    const int words = static_cast<int>(inSize / 4);
    int used = cnp_.unpacktab(def, scratch_.get(), static_cast<unsigned int*>(data), nrows, ncols, words);
    if (used < 0) return used;
    // The packed data must be used up exactly; leftover words mean a table object longer than its
    // data.
    if (std::int64_t{used} * 4 != inSize) {
        setError("gettab: inSize %d != 0 -- internal error.", static_cast<int>(inSize - std::int64_t{used} * 4));
        return KEP_INTERNAL_ERROR;
    }
    return static_cast<int>(outBytes);
}

int datastream::skiptab() {
    if (current_) {
        // tablePos_ + tableLength_ is the byte after the table object; unread_ already counts it.
        const std::uint32_t next = static_cast<std::uint32_t>(tablePos_ + tableLength_);
        int rc = setpos(next);
        if (rc < 0) return rc;
        readerPos_ = getpos();
    }
    forgetTable();
    return 0;
}

// ---------------------------------------------------------------------------
// State

int datastream::setevtype(EventType type) {
    // Only the stored header changes; putevt and getevt replace that header as a whole.
    hdr_.type = type;
    return 0;
}

int datastream::getevtype() { return hdr_.type; }

unsigned int datastream::getevtpos() { return eventPos_; }

const char* datastream::getErrorMsg() { return msg_; }

// ---------------------------------------------------------------------------
// Definition list and descriptor parser

// Compared here rather than by the C library's strcmp: table names are short,
// and a writer then needs no C library code page for them.
KEP_WRITE_PATH TableDef* datastream::FindNameInList(const char* name) {
    for (TableDef* d = defs_.get(); d; d = d->next.get()) {
        const char* a = d->name;
        const char* b = name;
        while (*a && *a == *b) ++a, ++b;
        if (*a == *b) return d;
    }
    return nullptr;
}

TableDef* datastream::FindPositionInList(std::uint32_t defpos) {
    // Position 0 marks a definition never written or let go, so it never matches.
    if (defpos == 0) return nullptr;
    for (TableDef* d = defs_.get(); d; d = d->next.get())
        if (d->defpos == defpos) return d;
    return nullptr;
}

// Gives a definition the position of the definition object just read. A position
// names one definition at a time: in-memory records reuse offsets, so another
// definition still holding it from an earlier record lets go of it.
void datastream::claimPosition(TableDef* def, std::uint32_t defpos) {
    for (TableDef* d = defs_.get(); d; d = d->next.get())
        if (d != def && d->defpos == defpos) d->defpos = 0;
    def->defpos = defpos;
}

void datastream::AddToList(std::unique_ptr<TableDef> def) {
    // The new definition goes to the head of the list, and callers take it back as defs_.get().
    def->next = std::move(defs_);
    defs_ = std::move(def);
}

int datastream::TranslateDesc(const char* descriptor, Formats* formats) {
    // Parse errors are written into msg_, where getErrorMsg finds them.
    return kep::TranslateDesc(descriptor, formats, msg_, sizeof msg_);
}

int datastream::SetField(char* text, Field* field) { return kep::SetField(text, field, msg_, sizeof msg_); }

int datastream::SetItem(char* text, Item* item) { return kep::SetItem(text, item, msg_, sizeof msg_); }

int datastream::NumberOfElements(char* text) { return kep::NumberOfElements(text); }
