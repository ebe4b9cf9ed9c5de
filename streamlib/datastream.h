// The abstract event stream and the event object format.
//
// An event is written as a sequence of 32-bit-word objects on a byte stream:
//
//   header      36 bytes   BE length, BE id 1, BE target code, T EventHdr words 0..5
//   definition  16 + L     T length, T id 2, T definition position, T L,
//                          block: name NUL descriptor NUL padding (L multiple of 4)
//   table       20 + 4W    T length, T id 3, T definition position, T ncols (row width),
//                          T nrows, W packed words (see cnp.h)
//   end         16 bytes   T 16, T id 4, T run, T event number
//
// BE words are always big-endian; T words follow the stream's target representation.
// The header's length word counts the bytes from the header to the end object and is
// patched by flushevt. A file stream writes a name's definition once in its life; an
// in-memory stream writes it before every table so that each record stands alone.
//
// The medium (file, memory record, ring) is supplied by the derived class through the
// virtual byte operations. All operations return 0 or a positive count on success and
// a negative code of retcodes.h on failure; nothing throws.
#pragma once

#include <cstdint>
#include <memory>

#include "cnp.h"
#include "retcodes.h"
#include "tabledef.h"

// Representation of everything a stream writes after the first three header words.
enum TargetType {
    BigEndianIEEE = 1,
    LittleEndianIEEE = 2,
    LittleEndianGFloat = 3,
};

// Word 5 of an event header.
enum EventType {
    FullEvent = 0,  // DST event
    MiniEvent = 1,
    TagEvent = 2,   // header built from an event-directory tag alone
};

// The six words that head every event, in host order.
struct EventHdr {
    std::int32_t run = 0;
    std::int32_t event = 0;     // event number
    std::int32_t exp = 0;       // experiment
    std::int32_t time = 0;      // seconds since 1970
    std::int32_t evclass = 0;   // trigger-class bits
    std::int32_t type = 0;      // EventType

    static constexpr int kWords = 6;
    // Word i (0..5) in the order above.
    std::int32_t& word(int i) { return this->*kMembers[i]; }
    std::int32_t word(int i) const { return this->*kMembers[i]; }

private:
    static constexpr std::int32_t EventHdr::*kMembers[kWords] = {
        &EventHdr::run, &EventHdr::event, &EventHdr::exp,
        &EventHdr::time, &EventHdr::evclass, &EventHdr::type};
};
static_assert(sizeof(EventHdr) == 24);

class datastream {
public:
    // Object IDs of the event format.
    enum { kHeaderObject = 1, kDefinitionObject = 2, kTableObject = 3, kEndObject = 4 };
    // Marks of the state word.
    enum { kHeaderMark = 1, kTableMark = 4, kFlushedMark = 16 };
    // Byte sizes of the fixed objects and of the message buffer.
    enum { kHeaderSize = 36, kDefinitionHeaderSize = 16, kTableHeaderSize = 20, kEndSize = 16 };
    enum { kMessageSize = 256 };

    // The one rule for an object after the header, for every reader and the
    // copier: a known ID (definition, table or end), a whole number of words,
    // at least the object's fixed part plus one word (a definition's block, a
    // table's first packed word), and exactly kEndSize for the end object.
    static bool knownObject(std::uint32_t id) {
        return id == kDefinitionObject || id == kTableObject || id == kEndObject;
    }
    static bool objectLengthFits(std::uint32_t id, std::uint32_t length) {
        if (!knownObject(id) || length % 4 != 0) return false;
        if (id == kEndObject) return length == kEndSize;
        return length >= (id == kDefinitionObject ? kDefinitionHeaderSize : kTableHeaderSize) + 4u;
    }
    // gettabinfo and gettab copy whole names and descriptors into the caller's
    // buffers; buffers of these sizes hold every name and descriptor a stream
    // accepts (longer ones are refused when written and when read).
    enum { kNameBufferSize = 256, kFormatBufferSize = 1024 };

    datastream();
    virtual ~datastream();
    datastream(const datastream&) = delete;
    datastream& operator=(const datastream&) = delete;

    // ---- What a medium supplies (in this slot order) ----
    virtual int open() = 0;                     // 0 or a negative code
    virtual int close() = 0;                    // >= 0 or a negative code
    virtual int is_open() = 0;                  // 1 or 0
    virtual int setpos(unsigned int position) = 0;  // 0 or a negative code
    virtual unsigned int getpos() = 0;          // current byte position
    virtual int getStreamType() = 0;
    virtual int isInMemoryStreamType() = 0;     // 1: one event per record; 0: file
    virtual int get(void* buffer, int n) = 0;   // bytes read or a negative code
    virtual int put(const void* buffer, int n) = 0;  // bytes written or a negative code
    virtual int buflush() = 0;                  // hand the finished event to the medium

    // ---- Writing ----
    // Chooses the representation of the events written next: 0, or -20.
    int settarget(TargetType target);
    // Starts an event: 0, -3 not open, -1 an event is in progress, or put's code.
    int putevt(const EventHdr& hdr);
    // Writes one table (nrows rows of ncols words at data) into the current event.
    int puttab(const char* name, int ncols, int nrows, const char* format, const void* data);
    // Ends the current event and hands it to the medium. Whatever the outcome the
    // event is over afterwards; a failed event is dropped from the medium.
    int flushevt();

    // ---- Reading ----
    // Reads the next event's header: the event length in bytes, -2 at the end of the
    // data, or a negative code.
    int getevt(EventHdr& hdr);
    // Announces the next table: its unpacked byte size (name, ncols, nrows filled),
    // -2 at the end of the event, or a negative code. `name` must hold
    // kNameBufferSize bytes.
    int gettabinfo(char* name, int& ncols, int& nrows);
    // Unpacks the announced table into nrows rows of ncols words; its descriptor is
    // copied into `format` (kFormatBufferSize bytes). ncols * nrows * 4, or a code.
    int gettab(const char* name, int ncols, int nrows, char* format, void* data);
    // Passes over the announced table: 0 or a negative code.
    int skiptab();

    // ---- State ----
    int setevtype(EventType type);  // word 5 of the current header; 0
    int getevtype();                // word 5 of the current header
    unsigned int getevtpos();       // stream position of the current event
    const char* getErrorMsg();      // text of the last failure of this base part
    int gettarget();                // TargetType of the conversion context, 0 if none

protected:
    // Whether the medium holds `length` bytes from position `from` on: 1 yes, 0 no.
    // Used to refuse lengths read from the stream before anything is sized by them;
    // a medium that cannot tell answers 1 (its reads then end with -18).
    virtual int holdsBytes(unsigned int from, unsigned int length);
    // Drops an abandoned event that occupies [from, to) so that the next event is
    // written at `from` and no half-written event stays on the medium.
    virtual int discardEvent(unsigned int from, unsigned int to);
    // Room for up to n bytes at the position, which the writer fills in place and
    // keeps with commitPut(k), k <= n, as if put had written those k bytes; bytes
    // it fills and does not keep are nobody's. Null when the medium offers none:
    // the writer then puts from its own memory.
    virtual void* putArea(int n);
    virtual void commitPut(int n);
    // Writes n bytes over bytes of the current event at `position` and comes back
    // to the position the stream had: 0 or a negative code.
    virtual int overwrite(unsigned int position, const void* bytes, int n);

    // Drops an event that was started by putevt and not finished, as a failed
    // flushevt does; for a medium that closes. 0.
    int dropUnfinishedEvent();

    // Forgets where definitions were written or read: they refer to a medium the
    // stream no longer has (a file stream opened on another file). Names and
    // parsed formats stay known.
    void forgetDefinitionPositions();

    // Forgets every known definition: an in-memory stream reads each record with
    // the definitions that record carries, never with another record's.
    void forgetDefinitions();

    // Replaces the base message (printf style, cut to the buffer).
    void setError(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    CnP& cnp() { return cnp_; }

private:
    // Event-format steps.
    int readObjectBytes(void* buffer, int n, const char* who);
    int writeBytes(const void* bytes, int n);
    bool inMemoryMedium();
    std::uint32_t* wordArea(int n);
    int putWords(std::uint32_t* area, const std::uint32_t* local, int n);
    void noteWritten(std::uint32_t at, int n);
    int writeTableDef(TableDef* def);
    void claimPosition(TableDef* def, std::uint32_t defpos);
    int abandonEvent(int rc);
    void forgetTable();
    int growScratch(std::int64_t words);
    std::uint32_t toTarget(std::uint32_t w) const;
    std::uint32_t fromTarget(std::uint32_t w) const;

    // Definition list and descriptor parser.
    int CheckTableDef(std::uint32_t objectLength, bool otherOrder = false);
    // Steps of gettabinfo: the next object's length and ID, the end object, a
    // table object, and a table's definition written in an earlier event.
    int readObjectHead(std::uint32_t& length, std::uint32_t& id);
    int readEndObject();
    int readTableObject(std::uint32_t position, std::uint32_t length, char* name, int& ncols, int& nrows);
    int fetchEarlierDefinition(TableDef*& def);
    TableDef* FindNameInList(const char* name);
    TableDef* FindPositionInList(std::uint32_t defpos);
    void AddToList(std::unique_ptr<TableDef> def);
    int TranslateDesc(const char* descriptor, Formats* formats);
    int SetField(char* text, Field* field);
    int SetItem(char* text, Item* item);
    int NumberOfElements(char* text);

    int state_ = 0;
    std::uint32_t eventPos_ = 0;
    std::int64_t eventSize_ = 0;
    std::int64_t unread_ = 0;
    EventHdr hdr_{};
    std::unique_ptr<TableDef> defs_;  // newest first
    std::uint32_t subDefPos_ = 0;     // sub-header of the table last announced or written
    int subNcols_ = 0;
    int subNrows_ = 0;
    std::uint32_t tablePos_ = 0;
    std::int64_t tableLength_ = 0;
    TableDef* current_ = nullptr;     // announced or being written
    CnP cnp_;
    std::int64_t pendingSize_ = 0;
    std::int32_t endWords_[2] = {0, 0};
    std::unique_ptr<std::uint32_t[]> scratch_;
    std::int64_t scratchWords_ = 0;

    // Reader bookkeeping: where the last read of this base left the medium, so that
    // a move by the owner is told from a partly read event.
    std::uint32_t readerPos_ = 0;
    // Writer bookkeeping: furthest byte the current event may have touched.
    std::uint32_t writeExtent_ = 0;
    bool writing_ = false;  // an event written by putevt is in progress
    int mediumKind_ = -1;   // isInMemoryStreamType once asked, -1 before

    // Last, so that the fields every event uses lie together before it.
    char msg_[kMessageSize] = {};
};
