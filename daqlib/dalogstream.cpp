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
#include "retcodes.h"

namespace {

using kep::datatree::formatPath;
using kep::datatree::isDirectory;

constexpr std::uint32_t kHeaderSize = datastream::kHeaderSize;
constexpr std::uint32_t kDefinitionHeaderSize = datastream::kDefinitionHeaderSize;
constexpr std::uint32_t kTableHeaderSize = datastream::kTableHeaderSize;
constexpr std::uint32_t kEndSize = datastream::kEndSize;
// The smallest event: a header object and an end object.
constexpr std::uint32_t kSmallestEvent = kHeaderSize + kEndSize;
// In a "DEVT" table the raw record follows the raw coding's code word and a
// leading word.
constexpr std::uint32_t kRecordOffset = kTableHeaderSize + 8;

std::uint32_t bigEndianWord(const unsigned char* at) {
    kep::be32 w;
    std::memcpy(&w, at, 4);
    return w;
}

int hostByteOrder() {
    const std::uint32_t probe = 0x01020304;
    unsigned char bytes[4];
    std::memcpy(bytes, &probe, 4);
    if (bytes[0] == 4 && bytes[1] == 3 && bytes[2] == 2 && bytes[3] == 1) return dalogstream::kLittleEndian;
    if (bytes[0] == 1 && bytes[1] == 2 && bytes[2] == 3 && bytes[3] == 4) return dalogstream::kBigEndian;
    return dalogstream::kOrderNeither;
}

// Constant-initialised, so the display package can select its rules from a
// static initialiser in any order with the logger objects' construction.
constinit LoggerVariant processVariant = LoggerVariant::Acquisition;

bool richDisplayRules() { return processVariant == LoggerVariant::RichDisplay; }

}  // namespace

LoggerVariant kep::loggerVariant() { return processVariant; }
void kep::setLoggerVariant(LoggerVariant variant) { processVariant = variant; }

dalogstream::dalogstream() : hostOrder_(hostByteOrder()) {}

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

std::uint32_t dalogstream::targetWord(std::uint32_t offset) const {
    std::uint32_t w;
    std::memcpy(&w, event_ + offset, 4);
    return targetOrder_ == hostOrder_ ? w : kep::bswap32(w);
}

void dalogstream::setTargetWord(std::uint32_t offset, std::uint32_t value) {
    const std::uint32_t w = targetOrder_ == hostOrder_ ? value : kep::bswap32(value);
    std::memcpy(event_ + offset, &w, 4);
}

// Objects that follow each other in the caller's memory and in the file are
// handed to the file stream in one piece: every put asks the file system for
// room, so fewer puts cost fewer system calls.
int dalogstream::writeBytes(std::uint32_t offset, std::uint32_t n) {
    if (pendingTo_ != pendingFrom_ && offset != pendingTo_) {
        if (int rc = flushPending(); rc < 0) return rc;
    }
    if (pendingTo_ == pendingFrom_) pendingFrom_ = pendingTo_ = offset;
    pendingTo_ += n;
    return 0;
}

int dalogstream::flushPending() {
    const std::uint32_t n = pendingTo_ - pendingFrom_;
    pendingTo_ = pendingFrom_;
    if (n == 0) return 0;
    const int rc = file_.put(event_ + pendingFrom_, static_cast<int>(n));
    if (rc < 0) return rc;
    written_ += n;
    return 0;
}

std::uint32_t dalogstream::writePosition() { return file_.getpos() + (pendingTo_ - pendingFrom_); }

// ---------------------------------------------------------------------------
// Reading and copying one event

int dalogstream::ReadHeader(EventHdr& hdr) {
    rcursor_ = 0;
    haveHeader_ = false;
    if (event_ == nullptr) {
        setMsg("dalogstream::ReadHeader: No event given.\n");
        return KEP_FAILURE;
    }
    const std::uint32_t length = bigEndianWord(event_);
    if (length == 0) {
        setMsg("dalogstream::ReadHeader: Unexpected EOD: length=0.\n");
        return KEP_UNEXPECTED_EOF;
    }
    const std::uint32_t id = bigEndianWord(event_ + 4);
    if (id != datastream::kHeaderObject) {
        setMsg("dalogstream::ReadHeader:No expected Event Header found (%d)\n", static_cast<int>(id));
        return KEP_INVALID_DATA;
    }
    eventLength_ = length;
    eventBytes_ = 0;
    switch (bigEndianWord(event_ + 8)) {
        case BigEndianIEEE:
            targetOrder_ = kBigEndian;
            break;
        case LittleEndianIEEE:
        case LittleEndianGFloat:
            targetOrder_ = kLittleEndian;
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
    if (!file_.is_open() && !noWrite_) {
        setMsg("dalogstream::CopyEvent: stream is not open\n");
        return KEP_NOT_OPEN;
    }
    if (!haveHeader_) {
        setMsg("dalogstream::CopyEvent: no event header has been read\n");
        return KEP_FAILURE;
    }
    const bool writing = writesEvent();
    writingEvent_ = writing;
    eventStart_ = writing ? file_.getpos() : 0;
    eventBytes_ = 0;
    wcursor_ = 0;
    written_ = 0;
    pendingFrom_ = pendingTo_ = 0;
    if (writing) {
        if (int rc = writeBytes(0, kHeaderSize); rc < 0) return abandonEvent(rc);
    }
    rcursor_ = wcursor_ = kHeaderSize;
    eventBytes_ = kHeaderSize;

    InitList();
    int rc;
    while ((rc = CopyTable()) == 0) {
    }
    if (rc != KEP_END_OF_DATA) return abandonEvent(rc);

    if (file_.is_open() || richDisplayRules()) fileBytes_ += eventBytes_;
    return fileBytes_ < sizeLimit_ ? 0 : static_cast<int>(std::min<std::int64_t>(fileBytes_, INT_MAX));
}

// Takes what was written of a failed event out of the file again, so that the
// next event starts where this one did and no reader meets half an event, and
// forgets the definitions that went with it.
int dalogstream::abandonEvent(int rc) {
    pendingFrom_ = pendingTo_ = 0;
    if (!writingEvent_ || !file_.is_open()) return rc;
    if (written_ > 0) file_.discard(eventStart_, eventStart_ + written_);
    for (LoggedTableDef* d = defs_.get(); d; d = d->next.get())
        if (d->filepos > 1 && d->filepos >= eventStart_) d->filepos = 0;
    written_ = 0;
    return rc;
}

int dalogstream::CopyTable() {
    if (!file_.is_open() && !noWrite_) {
        setMsg("dalogstream::CopyTable: stream is not open.\n");
        return KEP_FAILURE;
    }
    current_ = nullptr;
    const bool writing = writesEvent();

    for (;;) {
        if (wcursor_ != rcursor_) {
            setMsg("dalogstream::CopyTable: wcursor(%d)!=rcursor(%d)\n", static_cast<int>(wcursor_),
                   static_cast<int>(rcursor_));
            return KEP_INTERNAL_ERROR;
        }
        const std::uint32_t filePos = writing ? writePosition() : 1;
        const std::uint32_t start = rcursor_;
        if (eventLength_ - start < 8) {
            setMsg("dalogstream::CopyTable: No end object within the event length %u\n", eventLength_);
            return KEP_INVALID_DATA;
        }
        const std::uint32_t length = targetWord(start);
        const std::uint32_t id = targetWord(start + 4);
        rcursor_ += 8;

        std::uint32_t smallest = 0;
        switch (id) {
            case datastream::kDefinitionObject:
                smallest = kDefinitionHeaderSize + 4;
                break;
            case datastream::kTableObject:
                smallest = kTableHeaderSize;
                break;
            case datastream::kEndObject:
                smallest = kEndSize;
                break;
            default:
                setMsg("dalogstream::CopyTable: Unknown Object ID (%d)\n", static_cast<int>(id));
                return KEP_INVALID_DATA;
        }
        // Lengths come from the caller's memory: an object must lie inside the
        // event, so that nothing beyond it is read, written or handed on.
        if (length < smallest || length % 4 != 0 || length > eventLength_ - start ||
            (id == datastream::kEndObject && length != kEndSize)) {
            setMsg("dalogstream::CopyTable: Invalid length %u of object %u at %u\n", length, id, start);
            return KEP_INVALID_DATA;
        }
        objectLength_ = length;

        if (id == datastream::kDefinitionObject) {
            if (int rc = CheckTableDef(); rc < 0) return rc;
            if (current_->filepos != 0) {
                // Already in this file: the object is left out.
                wcursor_ = rcursor_;
                continue;
            }
            current_->filepos = filePos;
            const std::uint32_t size = kDefinitionHeaderSize + static_cast<std::uint32_t>(current_->blocklen);
            if (writing) {
                if (int rc = writeBytes(start, size); rc < 0) return rc;
            }
            wcursor_ += size;
            eventBytes_ += size;
            continue;
        }

        if (id == datastream::kTableObject) {
            if (current_ == nullptr) {
                setMsg("dalogstream::CopyTable: No TableDef found.\n");
                return KEP_INVALID_DATA;
            }
            setTargetWord(start + 8, current_->filepos);
            rcursor_ += 12;
            if (writing) {
                if (int rc = writeBytes(start, length); rc < 0) return rc;
            }
            // Switching feeding off stops the hand-over even while the
            // partition stays attached.
            if (emgAttached_ && emgFeeding_ && std::strcmp(current_->name.get(), "DEVT") == 0) {
                if (int rc = feedRecord(start, length); rc < 0) return rc;
            }
            wcursor_ += length;
            eventBytes_ += length;
            rcursor_ = wcursor_;
            return 0;
        }

        // The end object.
        rcursor_ += 8;
        if (rcursor_ != eventLength_) {
            setMsg("dalogstream::CopyTable: rcursor(%d)!=BufSize(%d)\n", static_cast<int>(rcursor_),
                   static_cast<int>(eventLength_));
            return KEP_INVALID_DATA;
        }
        const auto run = static_cast<std::int32_t>(targetWord(start + 8));
        const auto event = static_cast<std::int32_t>(targetWord(start + 12));
        if (run != hdr_.run || event != hdr_.event) {
            setMsg("dalogstream::CopyTable: Wrong event tail!Header(run %d, event %d), but Tail(run %d, event %d)\n",
                   hdr_.run, hdr_.event, run, event);
            return KEP_INVALID_DATA;
        }
        if (writing) {
            if (int rc = writeBytes(start, kEndSize); rc < 0) return rc;
            if (int rc = flushPending(); rc < 0) return rc;
        }
        eventBytes_ += kEndSize;
        if (!writing || eventBytes_ == eventLength_) return KEP_END_OF_DATA;

        // Definitions were left out: the header's length word in the file
        // says how much of the event the file holds.
        const std::uint32_t here = file_.getpos();
        if (int rc = file_.setpos(eventStart_); rc < 0) return rc;
        const kep::be32 lengthWord = eventBytes_;
        if (int rc = file_.put(&lengthWord, 4); rc < 0) return rc;
        if (int rc = file_.setpos(here); rc < 0) return rc;
        return KEP_END_OF_DATA;
    }
}

// An open file receives the event, except in the RICH display's rules, where
// the no-write switch stops writing even to a file already open.
bool dalogstream::writesEvent() {
    if (richDisplayRules()) return !noWrite_ && file_.is_open();
    return file_.is_open() != 0;
}

int dalogstream::CheckTableDef() {
    const std::uint32_t start = rcursor_ - 8;
    const std::uint32_t defpos = targetWord(rcursor_);
    const std::uint32_t blocklen = targetWord(rcursor_ + 4);
    rcursor_ += 8;
    // The block fills the object and begins with the NUL-terminated name.
    const char* name = reinterpret_cast<const char*>(event_ + rcursor_);
    if (blocklen != objectLength_ - kDefinitionHeaderSize || std::memchr(name, '\0', blocklen) == nullptr) {
        setMsg("dalogstream::CheckTableDef: Invalid table definition at %u (block length %u)\n", start, blocklen);
        return KEP_INVALID_DATA;
    }
    rcursor_ += blocklen;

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
        fresh->blocklen = static_cast<int>(blocklen);
        fresh->next = std::move(defs_);
        defs_ = std::move(fresh);
        node = defs_.get();
    }
    node->key = defpos;
    current_ = node;
    return 0;
}

// Hands the raw record of a "DEVT" table to the partition: the words behind
// the raw coding's code word and the leading word, in host order as the
// writer of the table had them.
int dalogstream::feedRecord(std::uint32_t tableOffset, std::uint32_t tableLength) {
    const std::uint32_t packed = tableLength - kTableHeaderSize;
    if (packed < 12 || targetWord(tableOffset + kTableHeaderSize) != 0) {
        setMsg("dalogstream::CopyTable: DEVT table holds no raw record\n");
        return KEP_INVALID_DATA;
    }
    const std::uint32_t available = packed - 8;
    const unsigned char* record = event_ + tableOffset + kRecordOffset;
    if (targetOrder_ != hostOrder_) {
        const std::uint32_t words = available / 4;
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
    const std::uint32_t byteCount = bigEndianWord(record);
    if (byteCount > available) {
        setMsg("dalogstream::CopyTable: DEVT record of %u bytes exceeds its table (%u bytes)\n", byteCount,
               available);
        return KEP_INVALID_DATA;
    }
    int c;
    while ((c = emg_put_event(record)) == EMG_INTERRUPTED) {
    }
    if (c != 0) return -100 - c;
    c = emg_flush();
    if (c != 0) return -100 - c;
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
    const bool rich = richDisplayRules();
    if (rich && noWrite_) return 0;
    if (file_.is_open()) return 0;
    if (!rich) fileBytes_ = 0;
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
    if (rich) {
        fileBytes_ = 0;
        std::printf("PPPPPPPPPp.run = %d p.exp = %d p.year = %d\n", p.run, p.exp, p.year);
        std::fflush(stdout);
    }
    if (!formatPath(subtree_, sizeof subtree_, "%s/%s", root, TEST_Flag ? "TEST" : "REAL")) {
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
    const char* kindDir = kind == MiniEvent ? "mini" : "dst";
    char yearDir[kPathSize], expDir[kPathSize], kindPath[kPathSize], runDir[kPathSize], name[kPathSize];
    // The file name is the longest: when it fits, every directory above it does.
    if (!formatPath(runDir, sizeof runDir, "%s/%02d/exp%02d/%s/run%05d", subtree_, yy, p.exp, kindDir, p.run) ||
        !formatPath(name, sizeof name, kind == MiniEvent ? "%s/run%05d_file%03d.mini" : "%s/run%05d_file%03d.dst",
                    runDir, p.run, p.fileno)) {
        setMsg("dalogstream::open: QV_ROOT_PATH is too long for the data tree paths\n");
        return KEP_INVALID_DATA;
    }
    formatPath(yearDir, sizeof yearDir, "%s/%02d", subtree_, yy);
    formatPath(expDir, sizeof expDir, "%s/exp%02d", yearDir, p.exp);
    formatPath(kindPath, sizeof kindPath, "%s/%s", expDir, kindDir);
    if (makeDirectory(yearDir, "dalogstream::open: 'mkdir %s' error : %s\n") < 0 ||
        makeDirectory(expDir, "dalogstream::open: 'mkdir %s' error : %s\n") < 0 ||
        makeDirectory(kindPath, "dalogstream::open: 'mkdir %s' error: %s\n") < 0 ||
        makeDirectory(runDir, "dalogstream::open: 'mkdir %s' error: %s\n") < 0)
        return KEP_FAILURE;

    // Definitions met while nothing was written are not in this file.
    clearList();
    if (int rc = file_.setname(name, WriteMode); rc < 0) return rc;
    file_.lock(WaitForLock);
    if (int rc = file_.open(); rc < 0) return rc;
    return 0;
}

int dalogstream::close() {
    int rc = 0;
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
    if (c != 0) return -100 - c;
    emgAttached_ = true;
    return 0;
}

int dalogstream::closeEmg() {
    emg_release(emgPartition(), 0);
    emgAttached_ = false;
    return 0;
}
