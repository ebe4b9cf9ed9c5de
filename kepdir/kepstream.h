// The event directory stream over one per-run index file ("runRRRRR.idx").
//
// An index holds one tag per logged event: event number, time, trigger class
// and the event's byte offsets in the run's DST and mini files (layout in
// indexformat.h). A kepstream writes tags (header items are written only when
// year, experiment, run, file number or data name changed), reads them back,
// chooses events with a compiled selection and, for a chosen tag, positions a
// second file stream (the data stream) on the event in the DST or mini file and
// reads its header there; the caller then reads the event's tables through the
// same object.
//
// The index itself is named and opened through the file stream part. Tags are
// read from it in blocks taken in ahead of the reader; getpos, setpos, seteof,
// get and put still answer, move, read and write as a file stream over the
// same bytes does: the position is the one after the last tag read (or before
// a tag cut short), a move starts the reading afresh where the stream was moved
// to, and bytes read or written directly (get, put, the event reading of the
// stream base) are those from that position on.
#pragma once

#include <memory>
#include <vector>

#include "datafile.h"
#include "filestream.h"
#include "indexformat.h"
#include "kepinfo.h"

struct NameAndValueT;
class KepirSql;

class kepstream : public filestream {
public:
    enum { kDataNameSize = KEP_DATA_NAME_SIZE, kMessageSize = 1024, kVariables = 6 };

    kepstream();
    ~kepstream() override;

    // The index file's position as the reader has it: the bytes taken in but
    // not yet read as tags lie after it. A move drops them (a refused one
    // keeps them); seteof moves through setpos too.
    int setpos(unsigned int position) override;
    unsigned int getpos() override;
    // Bytes read or written directly work from that position: the bytes taken
    // in ahead are dropped and the file stream moved back to it first.
    int get(void* buffer, int n) override;
    int put(const void* buffer, int n) override;

    // Open mode (FileModes) for PublicED::open; 1 by default.
    int setMode(int mode);
    int getMode();
    // EventType of getevt: 0 DST, 1 mini, 2 header from the tag alone; 0 by default.
    int SetEventType(int type);
    int GetEventType();

    // A new year marks experiment and run as changed too, a new experiment the
    // run; a changed run unsets the file number. Returns 0.
    int setYER(int year, int exp, int run);
    int getYER(int& year, int& exp, int& run);
    // File number of the data files of the following tags: 0, or -1 when n <= 0.
    int setFileNo(int n);
    int getFileNo();
    // Names the data file explicitly (file number -1): 0, or -1 when too long.
    int setDataFname(const char* name);

    // Appends a tag, preceded by the header items that changed: 20 (the record's
    // bytes) or a negative code.
    int putTag(int event, int time, int evclass, int dstOffset, int miniOffset);
    // Reads the next tag, taking in a header block before it: 0, -2 at the end
    // of the index, or a negative code.
    int getTag(int& event, int& time, int& evclass, int& dstOffset, int& miniOffset);
    int getKepInfo(KepInfo* info);
    int putKepInfo(const KepInfo* info);

    // Compiles a selection over Class, Date, Time, Exp, Run and Event: 0 or a code.
    int select(const char* text);
    // 1 when the event is selected (always without a selection), 0 when not,
    // negative on an evaluation error.
    int filter(EventProp prop);

    // The next selected event's header (from the data file, or from the tag for
    // event type 2): the event length (0 for type 2), -2 at the end, or a code.
    int getevt(EventHdr& hdr);
    // The event's tables, read from the data stream.
    int gettabinfo(char* name, int& ncols, int& nrows);
    int skiptab();
    int gettab(const char* name, int ncols, int nrows, char* format, void* data);

    // The stream's message, followed by " [ filestream::<message> ]" when the
    // index file has one of its own (one put aside is not quoted).
    const char* getErrorMsg();

    static int yearPack(int year);
    static int yearUnpack(int twoDigits);

protected:
    struct Tag {
        int event = 0, time = 0, evclass = 0, dstOffset = -1, miniOffset = -1;
        static Tag of(const kep::eventdir::IndexRecord& r) {
            return {r.event, r.time, r.evclass, r.dstOffset, r.miniOffset};
        }
        void spread(int& e, int& t, int& c, int& dst, int& mini) const {
            e = event;
            t = time;
            c = evclass;
            dst = dstOffset;
            mini = miniOffset;
        }
    };
    // The next tag of the index: 0, -2 at its end, -18 when the index ends
    // inside a tag, or another negative code.
    int readTag(Tag& tag) { return bufferedTag(tag) ? 0 : readTagSlowly(tag); }
    // The next tag when it is a bare record already taken in (the common
    // case); false when the slow way is needed.
    bool bufferedTag(Tag& tag) {
        if (aheadEnd_ - aheadUsed_ < std::size_t{kep::eventdir::kRecordBytes} || filestream::getpos() != aheadFilePos_) {
            return false;
        }
        const kep::eventdir::IndexRecord record = kep::eventdir::recordAt(ahead_.data() + aheadUsed_);
        if (record.event == 0) return false;  // a header block comes first
        tag = Tag::of(record);
        aheadUsed_ += std::size_t{kep::eventdir::kRecordBytes};
        last_ = tag;
        return true;
    }
    // Forgets the index bytes taken in but not yet read as tags.
    void dropReadAhead() {
        aheadUsed_ = aheadEnd_ = 0;
    }
    // The index file's message as it stands belongs to earlier work (another
    // run's index): the file stream keeps it until it fails again, and reports
    // of what comes next must not quote it as theirs.
    void putFileMessageAside();
    // A call on the index file just failed: its message is this failure's,
    // even when it reads like one put aside, and the stream's own message,
    // left by an earlier failure, is none of its reasons.
    void fileMessageIsCurrent() {
        endNoteEarly_ = false;
        fileNoteAside_ = false;
        msg_[0] = '\0';
    }
    // Selection over a tag read under the stream's year, experiment and run.
    int filterTag(const Tag& tag) {
        if (!selection_) return 1;  // every event, and nothing to convert
        // A selection that reads only the run and the experiment gives the
        // same answer for every tag of a run.
        if (runAnswer_ >= 0 && runAnswerRun_ == run_ && runAnswerExp_ == exp_) return runAnswer_;
        const int selected = filter(EventProp{year_, exp_, run_, tag.event, tag.time, tag.evclass});
        if (answerPerRun_) {
            runAnswer_ = selected;  // an error is evaluated again, with its message
            runAnswerRun_ = run_;
            runAnswerExp_ = exp_;
        }
        return selected;
    }
    // Event type 2: the header built from the tag.
    void headerFromTag(EventHdr& hdr, const Tag& tag) const {
        hdr.run = run_;
        hdr.event = tag.event;
        hdr.exp = exp_;
        hdr.time = tag.time;
        hdr.evclass = tag.evclass;
        if (tag.dstOffset != -1) hdr.type = FullEvent;
        if (tag.miniOffset != -1) hdr.type = MiniEvent;
    }
    // Positions the data stream on `offset` in `path` (reopening it on a fresh
    // stream when the file changes) and reads the event header there.
    int readDataEvent(EventHdr& hdr, const char* path, int offset, const char* who);
    // Builds the data file name of the current run and file number for event
    // type 0 or 1 below `base` (the REAL directory): false when it does not fit.
    bool dataPathBelow(char* out, const char* base, int type) const;
    // The data tree's REAL directory ("<root>/REAL") into out: false, with the
    // message set, when the root variable is unset, not absolute, or too long
    // for the data tree paths (out is then emptied).
    bool realRoot(char* out, std::size_t size);
    // Sets the message for a data tree path that does not fit: KEP_INVALID_DATA.
    int pathTooLong();
    void setMsg(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // The stream's own message, without the index file's.
    const char* ownMessage() const { return msg_; }
    bool hasSelection() const { return selection_ != nullptr; }
    KepirSql* selection() { return selection_.get(); }
    // Changes with every select(), so that a run walk knows when to start afresh.
    unsigned selectionGeneration() const { return selectionGeneration_; }
    // Lets the data stream go; the next event read opens a new one.
    void dropDataStream() { data_.reset(); }
    bool hasDataStream() const { return data_ != nullptr; }
    int makeDataStream();
    // Marks every header item describing the current run and file as changed,
    // so that the next tag restates them.
    void restateHeader();

    int year_ = 0, exp_ = 0, run_ = 0, fileNo_ = 0;
    char dataName_[kDataNameSize] = {};

private:
    enum : std::size_t { kReadAhead = 64 * 1024 };  // index bytes taken in at once
    int writeWord(std::uint32_t word);
    int readTagSlowly(Tag& tag);
    int takeInMore();
    int settleReadAhead();
    int dataStreamReady(const char* who);
    int dataStreamResult(int rc, const char* who);
    const char* dataReason();

    int mode_ = ReadMode;
    int eventType_ = FullEvent;
    std::uint32_t changed_ = 0;  // header items to write before the next tag (mask bits)
    Tag last_;
    // Index bytes taken in: [aheadUsed_, aheadEnd_) are not yet read as tags;
    // they end at the file stream's position aheadFilePos_.
    std::vector<unsigned char> ahead_;
    std::size_t aheadUsed_ = 0;
    std::size_t aheadEnd_ = 0;
    unsigned int aheadFilePos_ = 0;
    // The read-ahead meets the end of the index (or a byte that cannot be
    // read) before the reader does; the file stream's note of it belongs to
    // the moment the reader gets there. Until then its message reads as
    // before (while it is still that note).
    bool endNoteEarly_ = false;
    char noteBefore_[filestream::kMessageSize] = {};
    char noteAfter_[filestream::kMessageSize] = {};
    // The index file's message put aside, while the file stream still holds it.
    bool fileNoteAside_ = false;
    char noteAside_[filestream::kMessageSize] = {};
    std::unique_ptr<KepirSql> selection_;
    unsigned selectionGeneration_ = 0;
    bool calendarNeeded_ = true;
    bool answerPerRun_ = false;  // the selection reads no more than Run and Exp
    int runAnswer_ = -1;         // its answer for runAnswerRun_, -1 none
    int runAnswerRun_ = 0, runAnswerExp_ = 0;
    std::unique_ptr<NameAndValueT[]> vars_;
    std::unique_ptr<DataFile> data_;
    char dataStreamFile_[kDataNameSize] = {};  // the file the data stream was opened on
    char msg_[kMessageSize] = {};
    char composed_[int{kMessageSize} + int{filestream::kMessageSize} + 32] = {};
};
