// The event copier of the data logger.
//
// A dalogstream copies complete events, held in the caller's memory in the
// event object format (header, definition and table objects, end object), into
// one logged file of the data tree: a DST file for full events, a mini file for
// mini events. It never decodes table data. The file stays self-contained and
// compact: a definition is written only the first time its name occurs in the
// file, every table's definition position is rewritten (in the caller's memory)
// to the file position of its definition, and the event's length word in the
// file is corrected when definitions were left out. Each event is checked whole
// before anything of it is written or handed on: its structure, and that every
// definition it gives for a name already in the file is that same definition
// (its tables are packed by it, and the file can hold only one). An event that
// still fails while it is written is taken out of the file again, so a reader
// never meets half an event.
//
// The raw data-acquisition record of each "DEVT" table can be handed to an
// event-manager partition as well. An owner that files one event in several
// places (the logging functions) writes it first, hands its records on only
// once every place holds it, and withdraws it again when a later place fails,
// so that a refused event is nowhere and a retry files it once.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "byte_order.h"
#include "datastream.h"
#include "emg.h"
#include "filestream.h"
#include "logger_rules.h"

// Year (four digits), experiment, run and file number of one logged file.
struct DSTPath {
    std::int32_t year = 0;
    std::int32_t exp = 0;
    std::int32_t run = 0;
    std::int32_t fileno = 0;
};

// A table definition met in the current file (or, while nothing is written,
// since the last open).
struct LoggedTableDef {
    std::unique_ptr<LoggedTableDef> next;
    std::unique_ptr<char[]> name;
    // The format descriptor of the definition as the file holds it.
    std::unique_ptr<char[]> format;
    // 0 not yet written to this file, 1 met while the file is not written,
    // otherwise the file position of the definition object.
    std::uint32_t filepos = 0;
    // The definition position that the current event gives this definition.
    std::uint32_t key = 0;
    int blocklen = 0;  // bytes of the name-and-format block
};

class dalogstream {
public:
    enum { kPathSize = 256, kMessageSize = 256 };
    static constexpr int kDefaultSizeLimit = 200000000;
    static constexpr int kDefaultSegments = 4;
    static constexpr int kDefaultSegmentLength = 250000;

    dalogstream();
    // Closes the file, releases an attached partition.
    ~dalogstream();
    dalogstream(const dalogstream&) = delete;
    dalogstream& operator=(const dalogstream&) = delete;

    // Parses the header object of the event set with setEvent: the event's
    // length, or -18 (length 0), -16 (not a header, unknown target, a length
    // that cannot hold an event), -1 (no event).
    int ReadHeader(EventHdr& hdr);
    // Copies the event read by ReadHeader and hands its "DEVT" records on:
    // WriteEvent, then FeedEvent. 0, the file bytes once they reach the size
    // limit, or a negative code (-100 - c for event-manager code c). A refused
    // event leaves the file, the definitions and the partition as they were.
    int CopyEvent();
    // The copy alone: the event goes to the file stream and its "DEVT" records
    // are held for FeedEvent. Results as CopyEvent's; a refused event leaves
    // the file, the definitions and the byte count as they were.
    int WriteEvent();
    // Hands the held records of the event last written to the partition, all
    // of them or none: each is placed in a segment of its own first, and the
    // segments go to the consumers together once every record is placed.
    // 0, or -100 - c with the event-manager call and its code in the message.
    int FeedEvent();
    // Takes the event last written out again, for an owner whose later step
    // failed: the file (buffer and disk) ends where the event started, and the
    // definitions it brought and its bytes are forgotten. 0 or a negative code.
    int WithdrawEvent();
    // Checks the whole event read by ReadHeader as CopyEvent would, without
    // writing or handing on anything: 0 or -16 with the message.
    int CheckEvent();
    // Checks only the event's definitions (each block holds its name and its
    // descriptor, and none redefines a name that the file holds): 0 or -16.
    // Faults of the rest of the event are left to CopyEvent.
    int CheckDefinitions();
    // One copy step: the definitions before the next table and that table (0),
    // or the end object (-2), or a negative code.
    int CopyTable();
    // Reads the definition object at the read cursor and finds or adds its node.
    int CheckTableDef();
    LoggedTableDef* FindNameInList(const char* name);
    // The node whose key in the current event is `key`.
    LoggedTableDef* FindPositionInList(std::uint32_t key);
    // Sets every node's key to 0.
    void InitList();

    // Names, creates and opens the file of the current event's kind below
    // $QV_ROOT_PATH: 0 or a negative code. Does nothing while the no-write
    // switch is on (see LoggerRules for the file bytes).
    int open(const DSTPath& p);
    // Closes the file and forgets the written definitions: the file bytes, or
    // the file stream's negative close code.
    int close();

    // Replaces the partition name: 0, -15 out of memory.
    int SetEmgPartition(const char* name);
    // Attaches the partition (creating it with the segment count and length
    // when it does not exist): 0 or -100 - c.
    int openEmg(int flags);
    // Releases the partition: 0.
    int closeEmg();

    // ---- Set by the owner ----
    void setEvent(void* event) { event_ = static_cast<unsigned char*>(event); }
    void setSizeLimit(int bytes) { sizeLimit_ = bytes; }
    int sizeLimit() const { return sizeLimit_; }
    void setNoWrite(int on) { noWrite_ = on != 0; }
    int noWrite() const { return noWrite_ ? 1 : 0; }
    // "DEVT" records go to the partition while it is attached and feeding is on.
    void setEmgFeeding(int on) { emgFeeding_ = on != 0; }
    int emgFeeding() const { return emgFeeding_ ? 1 : 0; }
    void setEmgSegments(int n) { emgSegments_ = n; }
    void setEmgSegmentLength(int bytes) { emgSegmentLength_ = bytes; }
    int emgSegments() const { return emgSegments_; }
    int emgSegmentLength() const { return emgSegmentLength_; }
    const char* emgPartition() const { return emgName_ ? emgName_.get() : ""; }
    int emgAttached() const { return emgAttached_ ? 1 : 0; }

    // ---- State ----
    int is_open() { return file_.is_open(); }
    // File position of the current event's header object (0 when not written).
    std::uint32_t eventStart() const { return eventStart_; }
    int fileBytes() const { return static_cast<int>(fileBytes_); }
    const char* subtreePath() const { return subtree_; }
    const char* getErrorMsg() const { return msg_; }
    filestream& file() { return file_; }

private:
    // The file stream, with the event-format hook that takes an abandoned
    // event out of the file again.
    class LogFile : public filestream {
    public:
        int discard(unsigned int from, unsigned int to) { return discardEvent(from, to); }
    };

    // One object of the event as its length and object ID words give it.
    struct Object {
        std::uint32_t start = 0;
        std::uint32_t length = 0;
        std::uint32_t id = 0;
    };
    // A definition of the event being checked.
    struct EventDefinition {
        const char* name;
        const char* format;
    };

    void setMsg(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    std::uint32_t targetWord(std::uint32_t offset) const;
    void setTargetWord(std::uint32_t offset, std::uint32_t value);
    int readObject(std::uint32_t at, Object& o);
    int readDefinition(const Object& o, const char** name, const char** format);
    int checkTail(const Object& o);
    int checkRecord(std::uint32_t tableOffset, std::uint32_t tableLength);
    int checkRecordCount(std::uint32_t records);
    int checkConsistent(const char* name, const char* format, bool writing);
    int walkEvent(bool definitionsOnly);
    // The steps of CopyTable, one per object kind.
    int copyDefinition(const Object& o, bool writing);
    int copyTableObject(const Object& o, bool writing);
    int copyEndObject(const Object& o, bool writing);
    int appendBytes(std::uint32_t offset, std::uint32_t n);
    int putEvent();
    std::uint32_t writePosition();
    int abandonEvent(int rc);
    int takeBack();
    int feedRecords();
    int placeRecord(std::uint32_t tableOffset);
    int emgCallFailed(const char* call, int code);
    int dropPlaced();
    int makeDirectory(const char* path, const char* format);
    // Whether this event goes into the file.
    bool writesEvent();
    void clearList();

    char subtree_[kPathSize] = {};
    LogFile file_;

    unsigned char* event_ = nullptr;
    std::uint32_t eventLength_ = 0;
    std::uint32_t rcursor_ = 0;
    std::uint32_t wcursor_ = 0;
    std::uint32_t eventStart_ = 0;
    std::uint32_t eventBytes_ = 0;
    // The event as the file receives it, put in one piece at its end object:
    // fewer puts cost fewer system calls, and the header's length word is
    // right before anything reaches the file.
    std::vector<unsigned char> out_;
    std::uint32_t outSize_ = 0;
    // "DEVT" tables of the current event (offsets), handed on once it is written.
    std::vector<std::uint32_t> records_;
    std::vector<EventDefinition> eventDefs_;  // scratch of the check
    bool haveHeader_ = false;         // ReadHeader accepted the event
    bool writingEvent_ = false;       // the current event goes into the file
    bool held_ = false;               // the event is written and may be withdrawn
    std::int64_t countedBytes_ = 0;   // what the event added to the file bytes
    // Definitions that the current event put into the file (or met first).
    std::vector<LoggedTableDef*> marked_;
    EventHdr hdr_{};
    kep::TargetOrder order_;  // of the event's words, from its target code

    std::unique_ptr<LoggedTableDef> defs_;  // newest first
    LoggedTableDef* current_ = nullptr;

    int sizeLimit_ = kDefaultSizeLimit;
    std::int64_t fileBytes_ = 0;
    char msg_[kMessageSize] = {};

    bool emgFeeding_ = false;
    std::unique_ptr<char[]> emgName_;
    int emgSegments_ = kDefaultSegments;
    int emgSegmentLength_ = kDefaultSegmentLength;
    bool emgAttached_ = false;
    // Segments holding the records of the event being fed, not yet handed on.
    std::vector<emg_segment> placed_;
    // Host-order copy of a "DEVT" record whose event is in the other byte order.
    std::unique_ptr<std::uint32_t[]> record_;
    std::uint32_t recordWords_ = 0;

    bool noWrite_ = false;
};
