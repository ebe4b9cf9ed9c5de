#include "PublicED.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "datatree.h"
#include "indexformat.h"
#include "retcodes.h"

using namespace kep::eventdir;
namespace datatree = kep::datatree;

namespace {

struct CatalogueRun {
    int year = 0, exp = 0, run = 0;
};

CatalogueRun entryAt(const unsigned char* chunk, int index) {
    CatalogueEntry entry;
    std::memcpy(&entry, chunk + 8 * index, sizeof entry);
    return {kepstream::yearUnpack(entry.year), entry.exp, static_cast<int>(entry.run)};
}

// Codes the file stream's open gives without a message of its own (a lock
// refused or not granted, no memory for its buffer): its message is then
// still what it said of something earlier.
bool openFailsWithoutMessage(int rc) {
    return rc == KEP_RESOURCE_BUSY || rc == KEP_TOO_MANY_LOCKS || rc == KEP_INTERRUPTED || rc == KEP_DEADLOCK ||
           rc == KEP_TIMEOUT || rc == KEP_OUT_OF_MEMORY;
}

// Keys of the catalogue search: the run, or four-digit year * 1000 + experiment.
std::int64_t yearExpKey(int year, int exp) { return std::int64_t{year} * 1000 + exp; }

}  // namespace

PublicED::PublicED() = default;

PublicED::~PublicED() { close(); }

void PublicED::syncRunWalk() {
    if (walkGeneration_ != selectionGeneration()) {
        walk_.start(selection());
        walkGeneration_ = selectionGeneration();
    }
}

void PublicED::closeCatalogue() {
    if (catalogue_ >= 0) ::close(catalogue_);
    catalogue_ = -1;
}

int PublicED::abandonOpen(int rc) {
    closeCatalogue();
    if (is_open()) filestream::close();
    return rc;
}

int PublicED::open() {
    // A walk whose index is not open (between runs, or after a run that could
    // not be opened) is open all the same.
    if (is_open() || catalogue_ >= 0) return 0;
    // One stream opens one walk or logged run after another: what the file
    // stream said of an earlier one's index is no cause of this one's failures.
    putFileMessageAside();
    if (!realRoot(rootPath_, sizeof rootPath_)) return KEP_INVALID_DATA;
    switch (getMode()) {
        case ReadMode:
            return openForReading();
        case WriteMode:
            return openForWriting();
        default:
            setMsg("[ open: open mode %d is not supported ]", getMode());
            return KEP_FAILURE;
    }
}

// ---- reading ---------------------------------------------------------------

int PublicED::readChunk() {
    int got = 0;
    while (got < chunkSize_) {
        const ssize_t n = ::read(catalogue_, chunk_.get() + got, static_cast<std::size_t>(chunkSize_ - got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            setMsg("[ Run Catalogue: read failed : %s ]", std::strerror(errno));
            return KEP_FAILURE;
        }
        if (n == 0) break;
        got += static_cast<int>(n);
    }
    // A catalogue cut inside its last entry ends before that entry.
    chunkLength_ = got - got % static_cast<int>(sizeof(CatalogueEntry));
    chunkPos_ = 0;
    return chunkLength_ > 0 ? 0 : KEP_END_OF_DATA;
}

int PublicED::findYER(int& year, int& exp, int& run) {
    if (catalogue_ < 0) return KEP_FAILURE;
    if (chunkPos_ >= chunkLength_) {
        if (int rc = readChunk(); rc < 0) return rc;
    }
    const bool byRun = run > 0 || (year == 0 && exp == 0 && run == 0);
    const std::int64_t sought = byRun ? run : yearExpKey(year != 0 ? year : 1997, exp != 0 ? exp : 1);
    auto keyAt = [&](int index) {
        const CatalogueRun e = entryAt(chunk_.get(), index);
        return byRun ? std::int64_t{e.run} : yearExpKey(e.year, e.exp);
    };
    for (;;) {
        const int entries = chunkLength_ / 8;
        if (keyAt(entries - 1) < sought) {
            if (int rc = readChunk(); rc < 0) return rc;
            continue;
        }
        // The first entry from the current position on whose key is at least
        // the one sought: with repeated keys the first of them.
        int low = chunkPos_ / 8;
        int high = entries - 1;
        while (low < high) {
            const int middle = low + (high - low) / 2;
            if (keyAt(middle) < sought) {
                low = middle + 1;
            } else {
                high = middle;
            }
        }
        const CatalogueRun found = entryAt(chunk_.get(), low);
        year = found.year;
        exp = found.exp;
        run = found.run;
        chunkPos_ = (low + 1) * 8;
        return 0;
    }
}

int PublicED::nextYER(int& year, int& exp, int& run) {
    if (catalogue_ < 0) return KEP_FAILURE;
    if (chunkPos_ >= chunkLength_) {
        if (int rc = readChunk(); rc < 0) return rc;
    }
    const CatalogueRun e = entryAt(chunk_.get(), chunkPos_ / 8);
    year = e.year;
    exp = e.exp;
    run = e.run;
    chunkPos_ += 8;
    return 0;
}

int PublicED::openRunIndex(int year, int exp, int run) {
    indexRun_ = run;
    leaveIndex_ = false;
    // What the file stream says of the run before is no cause of this one's.
    putFileMessageAside();
    const int yy = yearPack(year);
    if (!datatree::indexFile(indexPath_, sizeof indexPath_, rootPath_, yy, exp, datatree::Kind::Mini, run)) {
        return pathTooLong();
    }
    dropReadAhead();
    int rc = setname(indexPath_, ReadMode);
    if (rc >= 0) rc = filestream::open();
    return indexOpened(rc);
}

int PublicED::indexOpened(int rc) {
    if (rc < 0 && !openFailsWithoutMessage(rc)) fileMessageIsCurrent();
    return rc;
}

// Steps the selection's run walk, from the run `wanted`, and the catalogue
// together until both name the same run. When opening, a catalogue that
// cannot place the run is an error of its own.
int PublicED::matchSelectedRun(int wanted, int& year, int& exp, int& run, bool opening) {
    for (;;) {
        int y = 0, e = 0, found = wanted;
        if (int rc = findYER(y, e, found); rc < 0) return rc;
        if (opening && (y == 0 || e == 0 || found == 0)) {
            setMsg("[ open: Cannot position in Run Catalogue. ]");
            return KEP_FAILURE;
        }
        wanted = walk_.advanceTo(found);
        if (wanted < 0) return KEP_END_OF_DATA;
        if (wanted == found) {
            year = y;
            exp = e;
            run = found;
            return 0;
        }
    }
}

int PublicED::nextSelectedRun(int& year, int& exp, int& run) {
    const int wanted = walk_.next();
    if (wanted < 1) return KEP_END_OF_DATA;
    return matchSelectedRun(wanted, year, exp, run, false);
}

int PublicED::chooseFirstRun(int& year, int& exp, int& run) {
    int wanted = -1;
    if (hasSelection()) {
        wanted = walk_.next();
        // Run 0 is no catalogue run (it is the unset run of a stream): a
        // selection that names it starts with the first run above it that it
        // admits, and one that admits no other run finds nothing.
        if (wanted == 0) {
            wanted = walk_.advanceTo(1);
            if (wanted < 0) return KEP_END_OF_DATA;
        }
    }
    if (wanted > 0) return matchSelectedRun(wanted, year, exp, run, true);
    // The stream's own run, set before open. The catalogue walk goes on with
    // the runs after it, not from the catalogue's start.
    getYER(year, exp, run);
    if (run < 1) {
        setMsg("[ open: no run to begin the walk with: set the year, experiment and run, or a selection ]");
        return KEP_FAILURE;
    }
    int y = 0, e = 0, found = run;
    if (findYER(y, e, found) == 0 && found > run) chunkPos_ -= 8;
    return 0;
}

int PublicED::openForReading() {
    if (!chunk_) {
        chunk_.reset(new (std::nothrow) unsigned char[kCatalogueChunk]);
        if (!chunk_) return KEP_OUT_OF_MEMORY;
        chunkSize_ = kCatalogueChunk;
    }
    chunkLength_ = 0;
    chunkPos_ = 0;
    char path[kRootSize];
    if (!datatree::catalogueFile(path, sizeof path, rootPath_)) return pathTooLong();
    catalogue_ = ::open(path, O_RDONLY | O_CLOEXEC);
    if (catalogue_ < 0) {
        setMsg("[ open: Fail to open '%s' : %s ]", path, std::strerror(errno));
        return KEP_FAILURE;
    }
    if (int rc = readChunk(); rc < 0) return abandonOpen(rc);

    syncRunWalk();
    int year = 0, exp = 0, run = 0;
    if (int rc = chooseFirstRun(year, exp, run); rc < 0) return abandonOpen(rc);
    setYER(year, exp, run);
    // A first run whose index cannot be opened is reported by the first read,
    // as any later run is, and the walk goes on with the runs after it.
    firstRunFailure_ = openRunIndex(year, exp, run);
    if (firstRunFailure_ > 0) firstRunFailure_ = 0;

    if (hasDataStream()) return abandonOpen(KEP_INTERNAL_ERROR);
    if (int rc = makeDataStream(); rc < 0) return abandonOpen(rc);
    return 0;
}

// A run whose index cannot be opened or read to its end (cut inside a tag,
// corrupt) is reported once, naming the run; the next call goes on with the
// next run, so that one damaged file does not hide the runs after it.
int PublicED::leaveRun(int rc, bool opening) {
    if (rc == KEP_UNEXPECTED_EOF) {
        setMsg("getTag: Unexpected end of data inside a tag of run %d ('%s') -- a writer may still complete it; "
               "the walk goes on with the next run.",
               indexRun_, indexPath_);
    } else if (opening) {
        setMsg("getTag: the index of run %d ('%s') cannot be opened -- the walk goes on with the next run.", indexRun_,
               indexPath_);
    } else if (rc == KEP_INVALID_DATA) {
        char reason[kMessageSize];
        std::snprintf(reason, sizeof reason, "%s", ownMessage());
        setMsg("%s (run %d, '%s') -- the walk goes on with the next run.", reason, indexRun_, indexPath_);
    } else {
        setMsg("getTag: the index of run %d ('%s') cannot be read -- the walk goes on with the next run.", indexRun_,
               indexPath_);
    }
    leaveIndex_ = true;
    return rc;
}

int PublicED::walkTag(Tag& tag) {
    if (catalogue_ < 0) return KEP_FAILURE;
    if (firstRunFailure_ < 0) {
        const int rc = firstRunFailure_;
        firstRunFailure_ = 0;
        return leaveRun(rc, true);
    }
    if (!leaveIndex_) {
        if (bufferedTag(tag)) return 0;
        if (!filestream::is_open()) return KEP_FAILURE;  // the walk is over
    }
    for (;;) {
        const int rc = leaveIndex_ ? KEP_END_OF_DATA : readTag(tag);
        leaveIndex_ = false;
        if (rc == 0) return 0;
        if (rc != KEP_END_OF_DATA) return leaveRun(rc, false);
        if (filestream::is_open()) {
            if (int closed = filestream::close(); closed < 0) {
                fileMessageIsCurrent();
                setMsg("getTag: the index of run %d ('%s') cannot be closed", indexRun_, indexPath_);
                return closed;
            }
        }
        int year = 0, exp = 0, run = 0;
        syncRunWalk();
        const int next = hasSelection() ? nextSelectedRun(year, exp, run) : nextYER(year, exp, run);
        if (next < 0) return next;
        if (int opened = openRunIndex(year, exp, run); opened < 0) return leaveRun(opened, true);
    }
}

int PublicED::getTag(int& event, int& time, int& evclass, int& dstOffset, int& miniOffset) {
    Tag tag;
    if (int rc = walkTag(tag); rc < 0) return rc;
    tag.spread(event, time, evclass, dstOffset, miniOffset);
    return 0;
}

int PublicED::getevt(EventHdr& hdr) {
    const int type = GetEventType();
    if (type != FullEvent && type != MiniEvent && type != TagEvent) {
        setMsg("PED::getevt: unknown event type %d", type);
        return KEP_INVALID_DATA;
    }
    for (;;) {
        Tag tag;
        if (int rc = walkTag(tag); rc < 0) return rc;
        const int selected = filterTag(tag);
        if (selected < 0) return selected;
        if (selected == 0) continue;
        if (type == TagEvent) {
            headerFromTag(hdr, tag);
            return 0;
        }
        const int offset = type == FullEvent ? tag.dstOffset : tag.miniOffset;
        if (offset == -1) continue;
        // Always the file of the index's file number in the data tree.
        char path[kDataNameSize];
        if (!dataPathBelow(path, rootPath_, type)) return pathTooLong();
        struct stat st;
        if (::stat(path, &st) != 0) {
            const int err = errno;
            setMsg("PED::getevt: stat of '%s' failed. errno %d: %s", path, err, std::strerror(err));
            return KEP_NOT_EXIST;
        }
        if (!hasDataStream()) {
            setMsg("PED::getevt: data stream is not initialized");
            return KEP_INTERNAL_ERROR;
        }
        return readDataEvent(hdr, path, offset, "PED::getevt");
    }
}

// ---- writing ---------------------------------------------------------------

int PublicED::makeDirectories() {
    if (!datatree::isDirectory(rootPath_) && ::mkdir(rootPath_, datatree::kEventDirMode) != 0 &&
        !datatree::isDirectory(rootPath_)) {
        setMsg("open: Directory '%s' doesn't exist. Check env. var '%s'", rootPath_, datatree::kRootVariable);
        return KEP_NOT_EXIST;
    }
    using datatree::Kind;
    const int yy = yearPack(year_);
    char dirs[6][kRootSize];
    const bool fits = datatree::yearDir(dirs[0], kRootSize, rootPath_, yy) &&
                      datatree::expDir(dirs[1], kRootSize, rootPath_, yy, exp_) &&
                      datatree::kindDir(dirs[2], kRootSize, rootPath_, yy, exp_, Kind::Mini) &&
                      datatree::kindDir(dirs[3], kRootSize, rootPath_, yy, exp_, Kind::Dst) &&
                      datatree::runDir(dirs[4], kRootSize, rootPath_, yy, exp_, Kind::Mini, run_) &&
                      datatree::runDir(dirs[5], kRootSize, rootPath_, yy, exp_, Kind::Dst, run_);
    if (!fits) return pathTooLong();
    for (const char* dir : dirs) {
        if (datatree::isDirectory(dir)) continue;
        if (::mkdir(dir, datatree::kEventDirMode) != 0 && !datatree::isDirectory(dir)) {
            setMsg("open: mkdir failed : %s", std::strerror(errno));
            return KEP_FAILURE;
        }
    }
    return 0;
}

// An index that a restarted logger opens again keeps the tags it holds: it is
// opened for writing without being emptied, and the new tags follow the old
// ones. A tag cut short by a crash (or a header block that no record follows)
// would swallow the next header block, so what follows the last tag a reader
// can take apart is cut off; at no moment does the file hold fewer whole tags
// than before. With a lock asked for, the file stream takes it before it reads
// or cuts anything, so that the process that held it cannot add tags that are
// then lost.
int PublicED::takeOverIndex(const char* path) {
    int rc = setname(path, WriteMode);
    if (rc >= 0) rc = openKeeping(readableIndexPrefix);
    return indexOpened(rc);
}

int PublicED::openForWriting() {
    if (year_ == 0 || exp_ == 0 || run_ == 0) return KEP_FAILURE;
    // The index is the longest path made here: checked before any directory is.
    char path[kRootSize];
    if (!datatree::indexFile(path, sizeof path, rootPath_, yearPack(year_), exp_, datatree::Kind::Dst, run_)) {
        return pathTooLong();
    }
    if (int rc = makeDirectories(); rc < 0) return rc;
    if (int rc = takeOverIndex(path); rc < 0) {
        setMsg("open: the index '%s' cannot be opened (code %d)", path, rc);
        return abandonOpen(rc);
    }
    // Every run opened for writing starts with a full header block, also when
    // tags of an earlier process are already there.
    restateHeader();
    return 0;
}

int PublicED::close() {
    closeCatalogue();
    chunk_.reset();
    chunkSize_ = chunkLength_ = chunkPos_ = 0;
    rootPath_[0] = '\0';
    leaveIndex_ = false;
    firstRunFailure_ = 0;
    dropDataStream();
    const int rc = filestream::close();
    if (rc < 0) fileMessageIsCurrent();
    return rc;
}
