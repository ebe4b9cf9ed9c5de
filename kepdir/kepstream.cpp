#include "kepstream.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "KepSql.h"
#include "datatree.h"
#include "indexformat.h"
#include "retcodes.h"
#include "selectionshape.h"

using namespace kep::eventdir;
namespace datatree = kep::datatree;

namespace {

// The selection variables, in the order the compiled program expects them.
struct VariableSpec {
    const char* name;
    ValueKind kind;
};
constexpr VariableSpec kVariableSpecs[kepstream::kVariables] = {
    {"Class", ValueKind::Int}, {"Date", ValueKind::Date}, {"Time", ValueKind::Time},
    {"Exp", ValueKind::Int},   {"Run", ValueKind::Int},   {"Event", ValueKind::Int},
};
enum { kClass, kDate, kTime, kExp, kRun, kEvent };

void copyCut(char* out, std::size_t size, const char* text) {
    std::snprintf(out, size, "%s", text ? text : "");
}

}  // namespace

kepstream::kepstream() {
    vars_.reset(new (std::nothrow) NameAndValueT[kVariables]);
    if (vars_) {
        for (int i = 0; i < kVariables; ++i) {
            std::memset(&vars_[i], 0, sizeof vars_[i]);
            vars_[i].kind = kVariableSpecs[i].kind;
            copyCut(vars_[i].name, sizeof vars_[i].name, kVariableSpecs[i].name);
        }
    }
}

kepstream::~kepstream() = default;

int kepstream::setpos(unsigned int position) {
    const int rc = filestream::setpos(position);
    if (rc < 0) fileMessageIsCurrent();
    if (rc >= 0 || filestream::getpos() != aheadFilePos_) dropReadAhead();
    return rc;
}

unsigned int kepstream::getpos() {
    const unsigned int at = filestream::getpos();
    if (at != aheadFilePos_) return at;  // moved by other means: nothing taken in counts
    return at - static_cast<unsigned int>(aheadEnd_ - aheadUsed_);
}

int kepstream::get(void* buffer, int n) {
    if (int rc = settleReadAhead(); rc < 0) return rc;
    const int rc = filestream::get(buffer, n);
    if (rc < 0) fileMessageIsCurrent();
    return rc;
}

int kepstream::put(const void* buffer, int n) {
    if (int rc = settleReadAhead(); rc < 0) return rc;
    const int rc = filestream::put(buffer, n);
    if (rc < 0) fileMessageIsCurrent();
    return rc;
}

int kepstream::setMode(int mode) {
    mode_ = mode;
    return 0;
}
int kepstream::getMode() { return mode_; }

int kepstream::SetEventType(int type) {
    eventType_ = type;
    return 0;
}
int kepstream::GetEventType() { return eventType_; }

int kepstream::setYER(int year, int exp, int run) {
    bool cascade = false;
    if (year != year_) {
        year_ = year;
        changed_ |= kYearMask;
        cascade = true;
    }
    if (cascade || exp != exp_) {
        exp_ = exp;
        changed_ |= kExpMask;
        cascade = true;
    }
    if (cascade || run != run_) {
        run_ = run;
        changed_ |= kRunMask;
        fileNo_ = 0;  // a new run needs its file named again
    }
    return 0;
}

int kepstream::getYER(int& year, int& exp, int& run) {
    year = year_;
    exp = exp_;
    run = run_;
    return 0;
}

int kepstream::setFileNo(int n) {
    if (n <= 0) {
        setMsg("setFileNo: Negative File Number.");
        return KEP_FAILURE;
    }
    if (n != fileNo_) changed_ |= kFileNoMask;
    fileNo_ = n;
    changed_ &= ~kNameMask;
    return 0;
}
int kepstream::getFileNo() { return fileNo_; }

int kepstream::setDataFname(const char* name) {
    // Looks no further than the buffer holds: the name may lack its NUL.
    const std::size_t length = name ? ::strnlen(name, sizeof dataName_) : sizeof dataName_;
    if (length + 1 > sizeof dataName_) {
        setMsg("setDataFname: name length exceeds the MAXLEN");
        return KEP_FAILURE;
    }
    std::memcpy(dataName_, name, length + 1);
    changed_ |= kNameMask;
    changed_ &= ~kFileNoMask;
    fileNo_ = -1;
    return 0;
}

void kepstream::restateHeader() {
    changed_ |= kYearMask | kExpMask | kRunMask;
    if (fileNo_ > 0) changed_ |= kFileNoMask;
    if (fileNo_ == -1) changed_ |= kNameMask;
}

int kepstream::writeWord(std::uint32_t word) {
    unsigned char b[4];
    kep::store_be32(b, word);
    const int rc = put(b, 4);
    return rc < 0 ? rc : 0;
}

int kepstream::putTag(int event, int time, int evclass, int dstOffset, int miniOffset) {
    if (!is_open()) {
        setMsg("putTag: Event Dir file is not open.");
        return KEP_NOT_OPEN;
    }
    if (year_ == 0 || exp_ == 0 || run_ == 0 || fileNo_ == 0) {
        setMsg("putTag: YEAR is not initialised properly");
        return KEP_FAILURE;
    }
    // A 0 or negative event number would read back as a header block or an
    // item, and an item value beyond 26 bits as another item: refuse them
    // rather than leave an index that no reader can take apart.
    if (event <= 0) {
        setMsg("putTag: event number %d cannot be stored in the index", event);
        return KEP_INVALID_DATA;
    }
    const struct {
        std::uint32_t mask;
        const char* what;
        int value;
    } items[] = {
        {kYearMask, "year", year_}, {kExpMask, "experiment", exp_}, {kRunMask, "run", run_},
        {kFileNoMask, "file number", fileNo_},
    };
    for (const auto& item : items) {
        if ((changed_ & item.mask) && !fitsItem(item.value)) {
            setMsg("putTag: %s %d does not fit in an index item", item.what, item.value);
            return KEP_INVALID_DATA;
        }
    }

    if (changed_ & kAllItems) {
        if (int rc = writeWord(0); rc < 0) return rc;
        for (const auto& item : items) {
            if (!(changed_ & item.mask)) continue;
            if (int rc = writeWord(itemWord(item.mask, static_cast<std::uint32_t>(item.value))); rc < 0) return rc;
            changed_ &= ~item.mask;
        }
        if (changed_ & kNameMask) {
            const int length = nameItemLength(std::strlen(dataName_));
            unsigned char payload[kMaxNameItem] = {};
            std::memcpy(payload, dataName_, std::strlen(dataName_));
            if (int rc = writeWord(itemWord(kNameMask, static_cast<std::uint32_t>(length))); rc < 0) return rc;
            if (int rc = put(payload, length); rc < 0) return rc;
            changed_ &= ~kNameMask;
        }
    }

    const IndexRecord record{event, time, evclass, dstOffset, miniOffset};
    if (int rc = put(&record, sizeof record); rc < 0) return rc;
    last_ = Tag{event, time, evclass, dstOffset, miniOffset};
    return kRecordBytes;
}

// Takes in the index bytes after those held, keeping the ones not yet read as
// tags: the count of new bytes (0 at the end of the index) or a negative code.
int kepstream::takeInMore() {
    if (aheadUsed_ > 0) {
        std::memmove(ahead_.data(), ahead_.data() + aheadUsed_, aheadEnd_ - aheadUsed_);
        aheadEnd_ -= aheadUsed_;
        aheadUsed_ = 0;
    }
    // A tag longer than the block (a header block padded with 0 words) makes
    // room for itself.
    if (aheadEnd_ == ahead_.size()) ahead_.resize(std::max<std::size_t>(kReadAhead, 2 * ahead_.size()));
    const unsigned int from = filestream::getpos();
    char before[sizeof noteBefore_];
    copyCut(before, sizeof before, filestream::getErrorMsg());
    const int rc = filestream::get(ahead_.data() + aheadEnd_, static_cast<int>(ahead_.size() - aheadEnd_));
    // A read that reaches the end of the file, or a byte the disk cannot read,
    // hands out what was before it and leaves the position after that. The
    // tags those bytes complete are the reader's first: the failure is its
    // once a tag needs the bytes that failed, when they are asked for again.
    const unsigned int got = filestream::getpos() - from;
    if (rc < 0 && rc != KEP_END_OF_DATA && got == 0) {
        fileMessageIsCurrent();
        return rc;
    }
    aheadEnd_ += got;
    aheadFilePos_ = filestream::getpos();
    if (rc < 0 && got > 0 && !endNoteEarly_) {
        endNoteEarly_ = true;
        std::memcpy(noteBefore_, before, sizeof noteBefore_);
        copyCut(noteAfter_, sizeof noteAfter_, filestream::getErrorMsg());
    }
    return static_cast<int>(got);
}

// Puts the file stream back after the last tag read and forgets the bytes
// taken in ahead, so that reading or writing the file stream directly goes on
// from there: 0, or the move's code (the bytes taken in then stay, so that a
// failed move loses no tag).
int kepstream::settleReadAhead() {
    if (aheadEnd_ > aheadUsed_ && filestream::getpos() == aheadFilePos_) return setpos(getpos());
    dropReadAhead();
    return 0;
}

int kepstream::readTagSlowly(Tag& tag) {
    // Bytes taken in before the file stream was moved are not what follows.
    if (filestream::getpos() != aheadFilePos_) dropReadAhead();
    for (;;) {
        const TagScan scan = scanTag(ahead_.data() + aheadUsed_, aheadEnd_ - aheadUsed_);
        if (scan.result != TagScan::Result::Incomplete) {
            // The block's items take effect, those before a corrupt one too.
            if (scan.itemsSeen & kYearMask) year_ = scan.year;
            if (scan.itemsSeen & kExpMask) exp_ = scan.exp;
            if (scan.itemsSeen & kRunMask) run_ = scan.run;
            if (scan.itemsSeen & kFileNoMask) fileNo_ = scan.fileNo;
            if (scan.name) std::memcpy(dataName_, scan.name, std::strlen(reinterpret_cast<const char*>(scan.name)) + 1);
        }
        switch (scan.fault) {
            case TagScan::Fault::None:
                break;
            case TagScan::Fault::NameTooLong:
                setMsg("getTag: Dataname length exceeds MAXLEN.");
                return KEP_INVALID_DATA;
            case TagScan::Fault::NameLengthInvalid:
                setMsg("getTag: Dataname length %u is invalid -- file corrupted", scan.faultValue);
                return KEP_INVALID_DATA;
            case TagScan::Fault::NameNotTerminated:
                setMsg("getTag: Dataname is not terminated -- file corrupted");
                return KEP_INVALID_DATA;
            case TagScan::Fault::UnknownMask:
                setMsg("getTag:Unknown Mask in Event Dir -- file corrupted");
                return KEP_INVALID_DATA;
        }
        if (scan.result == TagScan::Result::Complete) {
            tag = Tag::of(scan.record);
            aheadUsed_ += scan.size;
            last_ = tag;
            return 0;
        }
        const int got = takeInMore();
        if (got < 0) return got;
        if (got == 0) {
            fileMessageIsCurrent();  // the file stream's note of the end is this read's
            if (aheadEnd_ == aheadUsed_) return KEP_END_OF_DATA;
            // The bytes stay: a writer may still complete the tag (a logger
            // writes whole blocks, and tags straddle them).
            setMsg("getTag: Unexpected end of data inside a tag -- a writer may still complete it.");
            return KEP_UNEXPECTED_EOF;
        }
    }
}

int kepstream::getTag(int& event, int& time, int& evclass, int& dstOffset, int& miniOffset) {
    Tag tag;
    if (int rc = readTag(tag); rc < 0) return rc;
    tag.spread(event, time, evclass, dstOffset, miniOffset);
    return 0;
}

int kepstream::getKepInfo(KepInfo* info) {
    info->year = year_;
    info->exp = exp_;
    info->run = run_;
    info->event = last_.event;
    info->time = last_.time;
    info->evclass = last_.evclass;
    info->dstOffset = last_.dstOffset;
    info->miniOffset = last_.miniOffset;
    info->fileNo = fileNo_;
    std::memcpy(info->dataName, dataName_, sizeof info->dataName);
    return 0;
}

int kepstream::putKepInfo(const KepInfo* info) {
    setYER(info->year, info->exp, info->run);
    if (info->fileNo > 0) {
        if (int rc = setFileNo(info->fileNo); rc < 0) return rc;
    } else {
        // The client's name is taken only up to the end of its buffer.
        if (::strnlen(info->dataName, sizeof info->dataName) == sizeof info->dataName) {
            setMsg("setDataFname: name length exceeds the MAXLEN");
            return KEP_FAILURE;
        }
        if (std::strcmp(info->dataName, dataName_) != 0 || fileNo_ > 0) {
            if (int rc = setDataFname(info->dataName); rc < 0) return rc;
        }
    }
    return putTag(info->event, info->time, info->evclass, info->dstOffset, info->miniOffset);
}

int kepstream::select(const char* text) {
    if (!vars_) {
        setMsg("select: Out of memory.");
        return KEP_OUT_OF_MEMORY;
    }
    ++selectionGeneration_;
    answerPerRun_ = false;
    runAnswer_ = -1;
    selection_.reset(new (std::nothrow) KepirSql);
    if (!selection_) {
        setMsg("select: Out of memory.");
        return KEP_OUT_OF_MEMORY;
    }
    char* message = nullptr;
    const int rc = selection_->Compile(text ? text : "", kVariables, vars_.get(), &message);
    if (rc < 0) {
        copyCut(msg_, sizeof msg_, message);
        selection_.reset();  // a failed selection selects nothing of its own
        return rc;
    }
    // Tags need their calendar date and time only when a condition reads them.
    SelectionShape shape;
    const bool known = readSelectionShape(selection_->Tcode(), shape);
    calendarNeeded_ = !known || shape.readsDate || shape.readsTime;
    answerPerRun_ = known && !shape.readsTagFields;
    return 0;
}

int kepstream::filter(EventProp prop) {
    // Without a selection there is nothing to evaluate, and no need of the
    // calendar conversion either.
    if (!selection_) return 1;
    if (calendarNeeded_) {
        const std::time_t t = prop.time;
        std::tm fields{};
        if (::localtime_r(&t, &fields) == nullptr) {
            setMsg("filter: time %d cannot be converted", prop.time);
            return KEP_INVALID_DATA;
        }
        vars_[kDate].value.i = (fields.tm_year + 1900) * 10000 + (fields.tm_mon + 1) * 100 + fields.tm_mday;
        vars_[kTime].value.d = fields.tm_hour * 3600.0 + fields.tm_min * 60.0 + fields.tm_sec;
    }
    vars_[kClass].value.i = prop.evclass;
    vars_[kExp].value.i = prop.exp;
    vars_[kRun].value.i = prop.run;
    vars_[kEvent].value.i = prop.event;
    char* message = nullptr;
    const int rc = selection_->Evaluate(kVariables, vars_.get(), &message);
    if (rc < 0) copyCut(msg_, sizeof msg_, message);
    return rc;
}

bool kepstream::dataPathBelow(char* out, const char* base, int type) const {
    const datatree::Kind kind = type == FullEvent ? datatree::Kind::Dst : datatree::Kind::Mini;
    return datatree::dataFile(out, kDataNameSize, base, yearPack(year_), exp_, kind, run_, fileNo_);
}

bool kepstream::realRoot(char* out, std::size_t size) {
    const char* root = nullptr;
    switch (datatree::readRoot(&root)) {
        case datatree::RootState::Unset:
            setMsg("[ open: '%s' env. var. isn't set up. ]", datatree::kRootVariable);
            return false;
        case datatree::RootState::NotAbsolute:
            setMsg("[ open: '%s' is not set up properly! ]", datatree::kRootVariable);
            return false;
        case datatree::RootState::Ok:
            break;
    }
    if (!datatree::subtreeDir(out, size, root, datatree::Subtree::Real)) {
        out[0] = '\0';
        pathTooLong();
        return false;
    }
    return true;
}

int kepstream::pathTooLong() {
    setMsg("[ open: '%s' is too long for the data tree paths ]", datatree::kRootVariable);
    return KEP_INVALID_DATA;
}

int kepstream::makeDataStream() {
    data_.reset(new (std::nothrow) DataFile);
    dataStreamFile_[0] = '\0';
    return data_ ? 0 : KEP_OUT_OF_MEMORY;
}

int kepstream::readDataEvent(EventHdr& hdr, const char* path, int offset, const char* who) {
    if (!data_) {
        if (int rc = makeDataStream(); rc < 0) return rc;
    }
    if (data_->is_open()) {
        if (data_->getname() == nullptr) {
            setMsg("%s: file is opened, but name is not defined!?", who);
            return KEP_INTERNAL_ERROR;
        }
        if (std::strcmp(dataStreamFile_, path) != 0) {
            data_->beginCall();
            if (int rc = data_->close(); rc < 0) {
                setMsg("%s: cannot close '%s' -- %s", who, dataStreamFile_, dataReason());
                return rc;
            }
        }
    }
    if (!data_->is_open()) {
        if (path[0] == '\0') {
            setMsg("%s: Dataname is not set up!", who);
            return KEP_FAILURE;
        }
        // Table definitions belong to the file they were read from: another
        // file is read through a new stream.
        if (dataStreamFile_[0] != '\0' && std::strcmp(dataStreamFile_, path) != 0) {
            if (int rc = makeDataStream(); rc < 0) return rc;
        }
        data_->beginCall();
        int rc = data_->setname(path, ReadMode);
        if (rc >= 0) rc = data_->open();
        if (rc < 0) {
            setMsg("%s: cannot open '%s' -- %s", who, path, dataReason());
            return rc;
        }
        copyCut(dataStreamFile_, sizeof dataStreamFile_, path);
    }
    // A tag that points past the data file's end is an inconsistency, not the
    // end of the directory.
    data_->beginCall();
    int rc = data_->setpos(static_cast<unsigned int>(offset));
    if (rc >= 0) rc = data_->datastream::getevt(hdr);
    if (rc == KEP_END_OF_DATA) {
        setMsg("%s: no event at offset %d of '%s'", who, offset, path);
        return KEP_UNEXPECTED_EOF;
    }
    // The reason is the data stream's: the stream's own message would
    // otherwise still read as an earlier failure's (another run's, in a walk).
    if (rc < 0) setMsg("%s: the event at offset %d of '%s' cannot be read -- %s", who, offset, path, dataReason());
    return rc;
}

int kepstream::getevt(EventHdr& hdr) {
    const int type = eventType_;
    for (;;) {
        Tag tag;
        if (int rc = readTag(tag); rc < 0) return rc;
        const int selected = filterTag(tag);
        if (selected < 0) return selected;
        if (selected == 0) continue;
        if (type == TagEvent) {
            headerFromTag(hdr, tag);
            return 0;
        }
        if (type != FullEvent && type != MiniEvent) continue;
        const int offset = type == FullEvent ? tag.dstOffset : tag.miniOffset;
        if (fileNo_ != -1) {
            char real[kDataNameSize];
            char path[kDataNameSize];
            if (!realRoot(real, sizeof real)) return KEP_INVALID_DATA;
            if (!dataPathBelow(path, real, type)) return pathTooLong();
            std::memcpy(dataName_, path, sizeof dataName_);
        }
        if (offset == -1) continue;
        return readDataEvent(hdr, dataName_, offset, "getevt");
    }
}

int kepstream::dataStreamReady(const char* who) {
    if (!data_) {
        setMsg("%s: data stream is undefined", who);
        return KEP_INTERNAL_ERROR;
    }
    if (!data_->is_open()) {
        setMsg("%s: data stream is not open", who);
        return KEP_NOT_OPEN;
    }
    return 0;
}

// Why the data stream's last call failed, for a message that names the call.
const char* kepstream::dataReason() {
    const char* reason = data_->failure();
    return reason[0] != '\0' ? reason : "no reason given";
}

// A data stream call's result: on failure the stream's message becomes that
// call's own reason, never one an earlier failure left.
int kepstream::dataStreamResult(int rc, const char* who) {
    if (rc >= 0) return rc;
    const char* reason = data_->failure();
    if (reason[0] != '\0') {
        setMsg("%s", reason);
    } else {
        setMsg("%s: the data stream gave code %d", who, rc);
    }
    return rc;
}

int kepstream::gettabinfo(char* name, int& ncols, int& nrows) {
    if (int rc = dataStreamReady("gettabinfo"); rc < 0) return rc;
    data_->beginCall();
    return dataStreamResult(data_->gettabinfo(name, ncols, nrows), "gettabinfo");
}

int kepstream::skiptab() {
    if (int rc = dataStreamReady("skiptab"); rc < 0) return rc;
    data_->beginCall();
    return dataStreamResult(data_->skiptab(), "skiptab");
}

int kepstream::gettab(const char* name, int ncols, int nrows, char* format, void* data) {
    if (int rc = dataStreamReady("gettab"); rc < 0) return rc;
    data_->beginCall();
    return dataStreamResult(data_->gettab(name, ncols, nrows, format, data), "gettab");
}

void kepstream::putFileMessageAside() {
    copyCut(noteAside_, sizeof noteAside_, filestream::getErrorMsg());
    fileNoteAside_ = true;
}

const char* kepstream::getErrorMsg() {
    const char* own = filestream::getErrorMsg();
    if (endNoteEarly_ && own != nullptr && std::strcmp(own, noteAfter_) == 0) own = noteBefore_;
    if (fileNoteAside_ && own != nullptr && std::strcmp(own, noteAside_) == 0) own = nullptr;
    if (own != nullptr && own[0] != '\0') {
        std::snprintf(composed_, sizeof composed_, "%s [ filestream::%s ]", msg_, own);
    } else {
        copyCut(composed_, sizeof composed_, msg_);
    }
    return composed_;
}

int kepstream::yearPack(int year) { return datatree::twoDigitYear(year); }

int kepstream::yearUnpack(int twoDigits) { return twoDigits <= 96 ? twoDigits + 2000 : twoDigits + 1900; }

void kepstream::setMsg(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(msg_, sizeof msg_, fmt, args);
    va_end(args);
}
