#include "dalogstream.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <sys/stat.h>

#include "byte_order.h"
#include "datatree.h"
#include "emg.h"
#include "emgcalls.h"
#include "retcodes.h"

namespace {

using kep::datatree::dataFile;
using kep::datatree::expDir;
using kep::datatree::isDirectory;
using kep::datatree::kindDir;
using kep::datatree::runDir;
using kep::datatree::yearDir;
using Kind = kep::datatree::Kind;

constexpr std::uint32_t kHeaderSize = datastream::kHeaderSize;
constexpr std::uint32_t kDefinitionHeaderSize = datastream::kDefinitionHeaderSize;
constexpr std::uint32_t kTableHeaderSize = datastream::kTableHeaderSize;
constexpr std::uint32_t kEndSize = datastream::kEndSize;
// The smallest event: a header object and an end object.
constexpr std::uint32_t kSmallestEvent = kHeaderSize + kEndSize;
// The logger's code for the event manager's code c.
constexpr int emgFailure(int c) { return -100 - c; }
// In a "DEVT" table the raw record follows the raw coding's code word and a
// leading word.
constexpr std::uint32_t kRecordOffset = kTableHeaderSize + 8;

// Constant-initialised, so the display package can select its rules from a
// static initialiser in any order with the logger objects' construction.
constinit const LoggerRules* processRules = &kAcquisitionRules;

}  // namespace

kep::emgcalls::Hook* kep::emgcalls::detail::hook = nullptr;

LoggerVariant kep::loggerVariant() {
    return processRules == &kRichDisplayRules ? LoggerVariant::RichDisplay : LoggerVariant::Acquisition;
}
void kep::setLoggerVariant(LoggerVariant variant) {
    processRules = variant == LoggerVariant::RichDisplay ? &kRichDisplayRules : &kAcquisitionRules;
}
const LoggerRules& kep::loggerRules() { return *processRules; }

dalogstream::dalogstream() = default;

dalogstream::~dalogstream() {
    if (file_.is_open()) close();
    if (emgAttached_) closeEmg();
    clearList();
}

void dalogstream::setMsg(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(msg_, sizeof msg_, fmt, ap);
    va_end(ap);
}

std::uint32_t dalogstream::targetWord(std::uint32_t offset) const { return order_.load(event_ + offset); }

void dalogstream::setTargetWord(std::uint32_t offset, std::uint32_t value) { order_.store(event_ + offset, value); }

// ---------------------------------------------------------------------------
// Reading the event's objects

// The object at `at`: its length and object ID, checked by the object rule
// that every reader of the streams applies (so the file never receives an
// object its readers refuse) and to lie inside the event (lengths come from
// the caller's memory: nothing beyond the event may be read, written or
// handed on).
int dalogstream::readObject(std::uint32_t at, Object& o) {
    if (eventLength_ - at < 8) {
        setMsg("dalogstream::CopyTable: No end object within the event length %u\n", eventLength_);
        return KEP_INVALID_DATA;
    }
    o.start = at;
    o.length = targetWord(at);
    o.id = targetWord(at + 4);
    if (!datastream::knownObject(o.id)) {
        setMsg("dalogstream::CopyTable: Unknown Object ID (%d)\n", static_cast<int>(o.id));
        return KEP_INVALID_DATA;
    }
    if (!datastream::objectLengthFits(o.id, o.length) || o.length > eventLength_ - at) {
        setMsg("dalogstream::CopyTable: Invalid length %u of object %u at %u\n", o.length, o.id, at);
        return KEP_INVALID_DATA;
    }
    return 0;
}

// The name and the descriptor of a definition object: the block fills the
// object and holds both strings with their NULs.
int dalogstream::readDefinition(const Object& o, const char** name, const char** format) {
    const std::uint32_t blocklen = targetWord(o.start + 12);
    const char* block = reinterpret_cast<const char*>(event_ + o.start + kDefinitionHeaderSize);
    const char* nameEnd = nullptr;
    const char* formatEnd = nullptr;
    if (blocklen == o.length - kDefinitionHeaderSize) {
        nameEnd = static_cast<const char*>(std::memchr(block, '\0', blocklen));
        if (nameEnd != nullptr)
            formatEnd = static_cast<const char*>(std::memchr(nameEnd + 1, '\0', blocklen - (nameEnd + 1 - block)));
    }
    if (formatEnd == nullptr) {
        setMsg("dalogstream::CheckTableDef: Invalid table definition at %u (block length %u)\n", o.start, blocklen);
        return KEP_INVALID_DATA;
    }
    *name = block;
    *format = nameEnd + 1;
    return 0;
}

// The end object closes the event and names its run and event number.
int dalogstream::checkTail(const Object& o) {
    if (o.start + kEndSize != eventLength_) {
        setMsg("dalogstream::CopyTable: rcursor(%d)!=BufSize(%d)\n", static_cast<int>(o.start + kEndSize),
               static_cast<int>(eventLength_));
        return KEP_INVALID_DATA;
    }
    const auto run = static_cast<std::int32_t>(targetWord(o.start + 8));
    const auto event = static_cast<std::int32_t>(targetWord(o.start + 12));
    if (run != hdr_.run || event != hdr_.event) {
        setMsg("dalogstream::CopyTable: Wrong event tail!Header(run %d, event %d), but Tail(run %d, event %d)\n",
               hdr_.run, hdr_.event, run, event);
        return KEP_INVALID_DATA;
    }
    return 0;
}

// A name may be defined in a file once: the file's readers decode every table
// of the name by the definition they meet first. An event that gives another
// definition (its tables packed by it) cannot be filed.
int dalogstream::checkConsistent(const char* name, const char* format, bool writing) {
    for (const EventDefinition& d : eventDefs_) {
        if (std::strcmp(d.name, name) != 0) continue;
        if (!writing || std::strcmp(d.format, format) == 0) return 0;
        setMsg("dalogstream::CheckTableDef: Table %s defined as '%s' and as '%s' in one event\n", name, d.format,
               format);
        return KEP_INVALID_DATA;
    }
    const LoggedTableDef* node = FindNameInList(name);
    if (writing && node != nullptr && node->filepos > 1 && std::strcmp(node->format.get(), format) != 0) {
        setMsg("dalogstream::CheckTableDef: Table %s is '%s' in this file, the event has '%s'\n", name,
               node->format.get(), format);
        return KEP_INVALID_DATA;
    }
    eventDefs_.push_back({name, format});
    return 0;
}

// Walks the whole event as the copy will, changing nothing. With
// definitionsOnly the walk stops quietly at any other fault.
int dalogstream::walkEvent(bool definitionsOnly) {
    if (!haveHeader_) {
        setMsg("dalogstream::CopyEvent: no event header has been read\n");
        return KEP_FAILURE;
    }
    const bool writing = writesEvent();
    const bool feeding = emgAttached_ && emgFeeding_;
    eventDefs_.clear();
    const char* current = nullptr;
    std::uint32_t records = 0;
    for (std::uint32_t at = kHeaderSize;;) {
        Object o;
        int rc = readObject(at, o);
        if (rc == 0 && o.id == datastream::kDefinitionObject) {
            const char* format = nullptr;
            if ((rc = readDefinition(o, &current, &format)) < 0 ||
                (rc = checkConsistent(current, format, writing)) < 0)
                return rc;
        } else if (rc == 0 && o.id == datastream::kTableObject) {
            // Each table follows its own definition.
            if (current == nullptr) {
                setMsg("dalogstream::CopyTable: No TableDef found.\n");
                rc = KEP_INVALID_DATA;
            } else if (feeding && std::strcmp(current, "DEVT") == 0) {
                rc = checkRecord(o.start, o.length);
                ++records;
            }
            current = nullptr;
        } else if (rc == 0) {
            rc = checkTail(o);
            if (rc == 0) rc = checkRecordCount(records);
            if (rc == 0) return 0;
        }
        if (rc < 0) return definitionsOnly ? 0 : rc;
        at += o.length;
    }
}

int dalogstream::CheckEvent() { return walkEvent(false); }
int dalogstream::CheckDefinitions() { return walkEvent(true); }

// ---------------------------------------------------------------------------
// Copying one event

int dalogstream::appendBytes(std::uint32_t offset, std::uint32_t n) {
    if (std::size_t{outSize_} + n > out_.size()) {
        try {
            out_.resize(std::max<std::size_t>(std::size_t{outSize_} + n, 2 * out_.size()));
        } catch (const std::bad_alloc&) {
            setMsg("dalogstream::CopyTable: Out of memory\n");
            return KEP_OUT_OF_MEMORY;
        }
    }
    std::memcpy(out_.data() + outSize_, event_ + offset, n);
    outSize_ += n;
    return 0;
}

// Puts the event as the file receives it, its length word telling how much of
// it the file holds (less than the caller's when definitions were left out).
int dalogstream::putEvent() {
    kep::store_be32(out_.data(), outSize_);
    const int rc = file_.put(out_.data(), static_cast<int>(outSize_));
    return rc < 0 ? rc : 0;
}

std::uint32_t dalogstream::writePosition() { return eventStart_ + outSize_; }

int dalogstream::ReadHeader(EventHdr& hdr) {
    rcursor_ = 0;
    haveHeader_ = false;
    held_ = false;
    if (event_ == nullptr) {
        setMsg("dalogstream::ReadHeader: No event given.\n");
        return KEP_FAILURE;
    }
    const std::uint32_t length = kep::load_be32(event_);
    if (length == 0) {
        setMsg("dalogstream::ReadHeader: Unexpected EOD: length=0.\n");
        return KEP_UNEXPECTED_EOF;
    }
    const std::uint32_t id = kep::load_be32(event_ + 4);
    if (id != datastream::kHeaderObject) {
        setMsg("dalogstream::ReadHeader:No expected Event Header found (%d)\n", static_cast<int>(id));
        return KEP_INVALID_DATA;
    }
    eventLength_ = length;
    eventBytes_ = 0;
    switch (kep::load_be32(event_ + 8)) {
        case BigEndianIEEE:
            order_ = kep::TargetOrder::ofTarget(false);
            break;
        case LittleEndianIEEE:
        case LittleEndianGFloat:
            order_ = kep::TargetOrder::ofTarget(true);
            break;
        default:
            setMsg("dalogstream::ReadHeader: Target unknown!\n");
            return KEP_INVALID_DATA;
    }
    // Every later step walks the event by this length: it must at least hold
    // a header and an end object and be made of whole words.
    if (length < kSmallestEvent || length % 4 != 0 || length > INT_MAX) {
        setMsg("dalogstream::ReadHeader: Invalid event length %u\n", length);
        return KEP_INVALID_DATA;
    }
    for (int i = 0; i < EventHdr::kWords; ++i)
        hdr.word(i) = static_cast<std::int32_t>(targetWord(12 + 4 * static_cast<std::uint32_t>(i)));
    hdr_ = hdr;
    rcursor_ = kHeaderSize;
    haveHeader_ = true;
    return static_cast<int>(length);
}

int dalogstream::CopyEvent() {
    const int copied = WriteEvent();
    if (copied < 0) return copied;
    if (int rc = FeedEvent(); rc < 0) {
        WithdrawEvent();
        return rc;
    }
    return copied;
}

int dalogstream::WriteEvent() {
    held_ = false;
    if (!file_.is_open() && !noWrite_) {
        setMsg("dalogstream::CopyEvent: stream is not open\n");
        return KEP_NOT_OPEN;
    }
    // Nothing of a faulty event may reach the file or the partition.
    if (int rc = CheckEvent(); rc < 0) return rc;
    const bool writing = writesEvent();
    writingEvent_ = writing;
    eventStart_ = writing ? file_.getpos() : 0;
    eventBytes_ = 0;
    wcursor_ = 0;
    outSize_ = 0;
    records_.clear();
    marked_.clear();
    if (writing) {
        if (int rc = appendBytes(0, kHeaderSize); rc < 0) return rc;
    }
    rcursor_ = wcursor_ = kHeaderSize;
    eventBytes_ = kHeaderSize;

    InitList();
    int rc;
    while ((rc = CopyTable()) == 0) {
    }
    if (rc != KEP_END_OF_DATA) return abandonEvent(rc);

    countedBytes_ = file_.is_open() || kep::loggerRules().countsUnwrittenBytes ? eventBytes_ : 0;
    fileBytes_ += countedBytes_;
    held_ = true;
    return fileBytes_ < sizeLimit_ ? 0 : static_cast<int>(std::min<std::int64_t>(fileBytes_, INT_MAX));
}

int dalogstream::FeedEvent() {
    if (!held_) return 0;
    return feedRecords();
}

int dalogstream::WithdrawEvent() {
    if (!held_) return 0;
    fileBytes_ -= countedBytes_;
    countedBytes_ = 0;
    return takeBack();
}

// Takes what was written of a failed event out of the file again, so that the
// next event starts where this one did and no reader meets half an event, and
// forgets the definitions that went with it.
int dalogstream::abandonEvent(int rc) {
    takeBack();
    return rc;
}

int dalogstream::takeBack() {
    held_ = false;
    outSize_ = 0;
    records_.clear();
    for (LoggedTableDef* d : marked_) d->filepos = 0;
    marked_.clear();
    if (!writingEvent_ || !file_.is_open()) return 0;
    // The event is the file's last: everything from its start goes, in the
    // buffer and on disk (a cut the system refuses now is made by the file
    // stream's next write or its close).
    return file_.discard(eventStart_, UINT32_MAX);
}

int dalogstream::CopyTable() {
    if (!file_.is_open() && !noWrite_) {
        setMsg("dalogstream::CopyTable: stream is not open.\n");
        return KEP_FAILURE;
    }
    current_ = nullptr;
    const bool writing = writesEvent();

    // The definitions before the table, then the table or the end object.
    for (;;) {
        if (wcursor_ != rcursor_) {
            setMsg("dalogstream::CopyTable: wcursor(%d)!=rcursor(%d)\n", static_cast<int>(wcursor_),
                   static_cast<int>(rcursor_));
            return KEP_INTERNAL_ERROR;
        }
        Object o;
        if (int rc = readObject(rcursor_, o); rc < 0) return rc;
        rcursor_ += 8;
        switch (o.id) {
            case datastream::kDefinitionObject:
                if (int rc = copyDefinition(o, writing); rc < 0) return rc;
                break;
            case datastream::kTableObject:
                return copyTableObject(o, writing);
            default:
                return copyEndObject(o, writing);
        }
    }
}

// A definition goes into the file the first time its name is met there; the
// node remembers where (1 while nothing is written).
int dalogstream::copyDefinition(const Object& o, bool writing) {
    if (int rc = CheckTableDef(); rc < 0) return rc;
    // A definition met while nothing was written is not in the file.
    const bool inFile = writing ? current_->filepos > 1 : current_->filepos != 0;
    if (inFile) {
        // Already in this file: the object is left out.
        wcursor_ = rcursor_;
        return 0;
    }
    current_->filepos = writing ? writePosition() : 1;
    marked_.push_back(current_);
    const std::uint32_t size = kDefinitionHeaderSize + static_cast<std::uint32_t>(current_->blocklen);
    if (writing) {
        if (int rc = appendBytes(o.start, size); rc < 0) return rc;
    }
    wcursor_ += size;
    eventBytes_ += size;
    return 0;
}

// A table points at its definition's place in the file; a "DEVT" table's
// record is kept for the partition.
int dalogstream::copyTableObject(const Object& o, bool writing) {
    if (current_ == nullptr) {
        setMsg("dalogstream::CopyTable: No TableDef found.\n");
        return KEP_INVALID_DATA;
    }
    setTargetWord(o.start + 8, current_->filepos);
    rcursor_ += 12;
    if (writing) {
        if (int rc = appendBytes(o.start, o.length); rc < 0) return rc;
    }
    // Switching feeding off stops the hand-over even while the partition
    // stays attached.
    if (emgAttached_ && emgFeeding_ && std::strcmp(current_->name.get(), "DEVT") == 0) {
        if (int rc = checkRecord(o.start, o.length); rc < 0) return rc;
        records_.push_back(o.start);
    }
    wcursor_ += o.length;
    eventBytes_ += o.length;
    rcursor_ = wcursor_;
    return 0;
}

// The end object finishes the event: it is put into the file in one piece.
// Its "DEVT" records go to the partition only once it is written (FeedEvent).
int dalogstream::copyEndObject(const Object& o, bool writing) {
    rcursor_ += 8;
    if (int rc = checkTail(o); rc < 0) return rc;
    if (writing) {
        if (int rc = appendBytes(o.start, kEndSize); rc < 0) return rc;
        if (int rc = putEvent(); rc < 0) return rc;
    }
    eventBytes_ += kEndSize;
    return KEP_END_OF_DATA;
}

// An open file receives the event, unless the rules let the no-write switch
// stop writing even to a file already open.
bool dalogstream::writesEvent() {
    if (kep::loggerRules().noWriteStopsOpenFile && noWrite_) return false;
    return file_.is_open() != 0;
}

int dalogstream::CheckTableDef() {
    Object o{rcursor_ - 8, targetWord(rcursor_ - 8), datastream::kDefinitionObject};
    const char* name = nullptr;
    const char* format = nullptr;
    if (int rc = readDefinition(o, &name, &format); rc < 0) return rc;
    const std::uint32_t defpos = targetWord(rcursor_);
    const std::uint32_t blocklen = targetWord(rcursor_ + 4);
    rcursor_ += 8 + blocklen;

    LoggedTableDef* node = FindNameInList(name);
    if (node == nullptr) {
        std::unique_ptr<LoggedTableDef> fresh(new (std::nothrow) LoggedTableDef);
        const std::size_t size = std::strlen(name) + 1;
        if (fresh) fresh->name.reset(new (std::nothrow) char[size]);
        if (!fresh || !fresh->name) {
            setMsg("dalogstream::CheckTableDef: Out of memory\n");
            return KEP_OUT_OF_MEMORY;
        }
        std::memcpy(fresh->name.get(), name, size);
        fresh->filepos = 0;
        fresh->next = std::move(defs_);
        defs_ = std::move(fresh);
        node = defs_.get();
    }
    // A definition not in the file yet is the one the file will hold.
    if (node->filepos <= 1) {
        const std::size_t size = std::strlen(format) + 1;
        std::unique_ptr<char[]> copy(new (std::nothrow) char[size]);
        if (!copy) {
            setMsg("dalogstream::CheckTableDef: Out of memory\n");
            return KEP_OUT_OF_MEMORY;
        }
        std::memcpy(copy.get(), format, size);
        node->format = std::move(copy);
        node->blocklen = static_cast<int>(blocklen);
    }
    node->key = defpos;
    current_ = node;
    return 0;
}

// A "DEVT" table holds the raw coding's code word 0, a leading word and the
// raw record, whose first word (big-endian, as the record's writer had it in
// host order) is its byte count.
int dalogstream::checkRecord(std::uint32_t tableOffset, std::uint32_t tableLength) {
    const std::uint32_t packed = tableLength - kTableHeaderSize;
    if (packed < 12 || targetWord(tableOffset + kTableHeaderSize) != 0) {
        setMsg("dalogstream::CopyTable: DEVT table holds no raw record\n");
        return KEP_INVALID_DATA;
    }
    const std::uint32_t available = packed - 8;
    // The record's bytes as its writer held them are the target word in host
    // order: their first four are the big-endian byte count.
    const std::uint32_t byteCount = kep::from_be32(targetWord(tableOffset + kRecordOffset));
    if (byteCount > available) {
        setMsg("dalogstream::CopyTable: DEVT record of %u bytes exceeds its table (%u bytes)\n", byteCount,
               available);
        return KEP_INVALID_DATA;
    }
    // A record the partition cannot take is known before anything of its
    // event is filed or handed on.
    int segmentLength = 0;
    if (emg_stat(1, &segmentLength) == 0 && byteCount > static_cast<std::uint32_t>(segmentLength)) {
        setMsg("dalogstream::CopyTable: DEVT record of %u bytes is longer than a segment (%d bytes)\n", byteCount,
               segmentLength);
        return emgFailure(EMG_TOO_BIG);
    }
    return 0;
}

// The records of one event are placed before any is handed on, each in a
// segment of its own: the producer then holds them all at once, which a
// partition of fewer segments could never give.
int dalogstream::checkRecordCount(std::uint32_t records) {
    int segments = 0;
    if (records > 1 && emg_stat(0, &segments) == 0 && records > static_cast<std::uint32_t>(segments)) {
        setMsg("dalogstream::CopyTable: %u DEVT records, more than the partition's %d segments\n", records,
               segments);
        return emgFailure(EMG_TOO_BIG);
    }
    return 0;
}

int dalogstream::feedRecords() {
    // Segments of an earlier event that could not be given back then go
    // first: the partition may need every one of them.
    if (int rc = dropPlaced(); rc < 0) return rc;
    if (records_.empty()) return 0;
    try {
        placed_.reserve(records_.size());
    } catch (const std::bad_alloc&) {
        setMsg("dalogstream::FeedEvent: Out of memory\n");
        return KEP_OUT_OF_MEMORY;
    }
    for (const std::uint32_t table : records_) {
        if (int rc = placeRecord(table); rc < 0) {
            const int dropped = dropPlaced();
            return dropped < 0 ? dropped : rc;
        }
    }
    if (int c = kep::emgcalls::distribute(placed_.data(), static_cast<int>(placed_.size())); c != 0) {
        const int rc = emgCallFailed("emg_distribute", c);
        const int dropped = dropPlaced();
        return dropped < 0 ? dropped : rc;
    }
    placed_.clear();
    records_.clear();
    return 0;
}

int dalogstream::emgCallFailed(const char* call, int code) {
    setMsg("dalogstream::FeedEvent: %s returned %d\n", call, code);
    return emgFailure(code);
}

// Segments placed for an event that is not handed on go back to the free list.
// One that cannot be given back now, the gate failing, stays placed and is
// tried again before the next event is fed, or when the partition is left.
// 0, or a code (with its message) when a segment is kept or went back
// without its count.
int dalogstream::dropPlaced() {
    constexpr int kAttempts = 3;
    int failed = 0;
    std::size_t kept = 0;
    for (emg_segment& seg : placed_) {
        int c = emg_drop(&seg);
        for (int attempt = 1; c == EMG_FAILURE && seg.index >= 0 && attempt < kAttempts; ++attempt)
            c = emg_drop(&seg);
        // Any other refusal says that the segment is not the producer's.
        if (c != EMG_FAILURE) continue;
        failed = c;
        if (seg.index >= 0) placed_[kept++] = seg;
    }
    placed_.resize(kept);
    if (failed == 0) return 0;
    setMsg("dalogstream::FeedEvent: emg_drop returned %d, %zu segment(s) still held\n", failed, kept);
    return emgFailure(failed);
}

// Places the raw record of a checked "DEVT" table in a segment of its own, in
// host order as the writer of the table had it.
int dalogstream::placeRecord(std::uint32_t tableOffset) {
    const unsigned char* record = event_ + tableOffset + kRecordOffset;
    if (order_.swaps()) {
        const std::uint32_t words = (targetWord(tableOffset) - kTableHeaderSize - 8) / 4;
        if (words > recordWords_) {
            record_.reset(new (std::nothrow) std::uint32_t[words]);
            recordWords_ = record_ ? words : 0;
            if (!record_) {
                setMsg("dalogstream::CopyTable: Out of memory\n");
                return KEP_OUT_OF_MEMORY;
            }
        }
        for (std::uint32_t i = 0; i < words; ++i) record_[i] = targetWord(tableOffset + kRecordOffset + 4 * i);
        record = reinterpret_cast<const unsigned char*>(record_.get());
    }
    emg_segment seg;
    int c;
    while ((c = kep::emgcalls::allocate(&seg)) == EMG_INTERRUPTED) {
    }
    if (c != 0) return emgCallFailed("emg_allocate", c);
    placed_.push_back(seg);
    c = kep::emg::append_record(&placed_.back(), record);
    if (c != 0) {
        setMsg("dalogstream::FeedEvent: DEVT record of %u bytes cannot be placed in a segment (%d)\n",
               kep::load_be32(record), c);
        return emgFailure(c);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Definitions met in the file

LoggedTableDef* dalogstream::FindNameInList(const char* name) {
    for (LoggedTableDef* d = defs_.get(); d; d = d->next.get())
        if (std::strcmp(d->name.get(), name) == 0) return d;
    return nullptr;
}

LoggedTableDef* dalogstream::FindPositionInList(std::uint32_t key) {
    for (LoggedTableDef* d = defs_.get(); d; d = d->next.get())
        if (d->key == key) return d;
    return nullptr;
}

void dalogstream::InitList() {
    for (LoggedTableDef* d = defs_.get(); d; d = d->next.get()) d->key = 0;
}

void dalogstream::clearList() {
    // One node at a time: a long list must not recurse through its destructors.
    while (defs_) defs_ = std::move(defs_->next);
    current_ = nullptr;
    marked_.clear();
}

// ---------------------------------------------------------------------------
// The logged file

int dalogstream::makeDirectory(const char* path, const char* format) {
    if (isDirectory(path)) return 0;
    if (::mkdir(path, kep::datatree::kLoggerDirMode) == 0) return 0;
    const int err = errno;
    if (err == EEXIST && isDirectory(path)) return 0;
    setMsg(format, path, std::strerror(err));
    return KEP_FAILURE;
}

int dalogstream::open(const DSTPath& p) {
    const LoggerRules& rules = kep::loggerRules();
    if (file_.is_open()) return 0;
    if (!rules.countsUnwrittenBytes) fileBytes_ = 0;
    if (noWrite_) return 0;

    const char* root = nullptr;
    switch (kep::datatree::readRoot(&root)) {
        case kep::datatree::RootState::Unset:
            setMsg("Environment variable QV_ROOT_PATH is not set up!\n");
            return KEP_FAILURE;
        case kep::datatree::RootState::NotAbsolute:
            setMsg("Env. var. QV_ROOT_PATH MUST contain absolute path!\n");
            return KEP_FAILURE;
        case kep::datatree::RootState::Ok:
            break;
    }
    if (rules.countsUnwrittenBytes) fileBytes_ = 0;
    if (rules.printsPathNumbers) {
        std::printf("PPPPPPPPPp.run = %d p.exp = %d p.year = %d\n", p.run, p.exp, p.year);
        std::fflush(stdout);
    }
    if (!kep::datatree::subtreeDir(subtree_, sizeof subtree_, root,
                                   TEST_Flag ? kep::datatree::Subtree::Test : kep::datatree::Subtree::Real)) {
        subtree_[0] = '\0';
        setMsg("dalogstream::open: QV_ROOT_PATH is too long for the data tree paths\n");
        return KEP_INVALID_DATA;
    }
    if (p.year == 0 || p.exp == 0 || p.run == 0) return KEP_FAILURE;
    const int kind = hdr_.type;
    if (kind != FullEvent && kind != MiniEvent) {
        setMsg("dalogstream::open: No file name for event kind %d\n", kind);
        return KEP_FAILURE;
    }

    struct stat st {};
    const int err = ::stat(subtree_, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (err != 0) {
        setMsg("dalogstream::open: Wrong path %s : %s\n", subtree_, std::strerror(err));
        return KEP_FAILURE;
    }

    const int yy = kep::datatree::twoDigitYear(p.year);
    const Kind dirKind = kind == MiniEvent ? Kind::Mini : Kind::Dst;
    char yearPath[kPathSize], expPath[kPathSize], kindPath[kPathSize], runPath[kPathSize], name[kPathSize];
    // The file name is the longest: when it fits, every directory above it does.
    if (!dataFile(name, sizeof name, subtree_, yy, p.exp, dirKind, p.run, p.fileno)) {
        setMsg("dalogstream::open: QV_ROOT_PATH is too long for the data tree paths\n");
        return KEP_INVALID_DATA;
    }
    yearDir(yearPath, sizeof yearPath, subtree_, yy);
    expDir(expPath, sizeof expPath, subtree_, yy, p.exp);
    kindDir(kindPath, sizeof kindPath, subtree_, yy, p.exp, dirKind);
    runDir(runPath, sizeof runPath, subtree_, yy, p.exp, dirKind, p.run);
    if (makeDirectory(yearPath, "dalogstream::open: 'mkdir %s' error : %s\n") < 0 ||
        makeDirectory(expPath, "dalogstream::open: 'mkdir %s' error : %s\n") < 0 ||
        makeDirectory(kindPath, "dalogstream::open: 'mkdir %s' error: %s\n") < 0 ||
        makeDirectory(runPath, "dalogstream::open: 'mkdir %s' error: %s\n") < 0)
        return KEP_FAILURE;

    // A logged file is never opened again for writing: that would truncate
    // it, and events already there would be lost.
    if (struct stat existing {}; ::lstat(name, &existing) == 0 && (existing.st_size > 0 || !S_ISREG(existing.st_mode))) {
        setMsg("dalogstream::open: %s exists already and is kept\n", name);
        return KEP_FAILURE;
    }
    // Definitions met while nothing was written are not in this file.
    clearList();
    if (int rc = file_.setname(name, WriteMode); rc < 0) return rc;
    file_.lock(WaitForLock);
    if (int rc = file_.open(); rc < 0) return rc;
    return 0;
}

int dalogstream::close() {
    int rc = 0;
    held_ = false;
    if (file_.is_open()) {
        const int closed = file_.close();
        if (closed < 0) rc = closed;
    }
    clearList();
    return rc < 0 ? rc : static_cast<int>(std::min<std::int64_t>(fileBytes_, INT_MAX));
}

// ---------------------------------------------------------------------------
// Event-manager feeding

int dalogstream::SetEmgPartition(const char* name) {
    const char* text = name != nullptr ? name : "";
    const std::size_t size = std::strlen(text) + 1;
    std::unique_ptr<char[]> copy(new (std::nothrow) char[size]);
    if (!copy) return KEP_OUT_OF_MEMORY;
    std::memcpy(copy.get(), text, size);
    emgName_ = std::move(copy);
    return 0;
}

int dalogstream::openEmg(int flags) {
    if (emgAttached_) return 0;
    int c = emg_init();
    if (c == 0) {
        int segments = emgSegments_;
        c = emg_ctrl(0, &segments);
    }
    if (c == 0) {
        int length = emgSegmentLength_;
        c = emg_ctrl(1, &length);
    }
    if (c == 0) c = emg_attach(emgPartition(), flags);
    if (c != 0) {
        setMsg("dalogstream::openEmg: emg_attach of '%s' returned %d\n", emgPartition(), c);
        return emgFailure(c);
    }
    emgAttached_ = true;
    return 0;
}

int dalogstream::closeEmg() {
    // Segments left by a failed give-back: a last try, then they go with the
    // partition.
    if (emgAttached_) dropPlaced();
    placed_.clear();
    emg_release(emgPartition(), 0);
    emgAttached_ = false;
    return 0;
}
