// The event directory of the whole data tree below $QV_ROOT_PATH/REAL.
//
// Read mode walks the run catalogue ".RunCatalog" (8-byte entries sorted by
// run), opens the index file of each run the selection admits in turn (from the
// run's mini directory) and reads the selected events' headers from the runs'
// DST or mini files. Write mode (the logger's) creates the run's directories
// and opens the run's index in its dst directory; an index that is already
// there is continued, never started afresh.
#pragma once

#include <memory>

#include "kepstream.h"
#include "runwalk.h"

class PublicED : public kepstream {
public:
    enum { kCatalogueChunk = kep::eventdir::kCatalogueChunk, kRootSize = 256 };

    PublicED();
    ~PublicED() override;

    // By the open mode (setMode): 1 read, 2 write. 0 or a negative code. A
    // first run whose index cannot be opened does not fail a read open: the
    // walk's first read reports it, as it does any later run.
    int open() override;
    // Closes the catalogue and the index, drops the data stream: the index
    // file's close result.
    int close() override;

    // The first catalogue entry from the current position on whose key is at
    // least the one sought (by run when run > 0 or all three are 0, else by
    // year and experiment); fills all three and moves past it. 0, -1 without a
    // catalogue, -2 at its end.
    int findYER(int& year, int& exp, int& run);
    // The entry at the current position, then moves past it: 0, -1, -2 at the end.
    int nextYER(int& year, int& exp, int& run);

    // As kepstream::getTag, going on with the next run at the end of each index.
    // An index that cannot be opened or read to its end (cut inside a tag,
    // corrupt, a read error) gives its code once, the run and the file named
    // in the message; the next call goes on with the next run. The first run
    // too: open succeeds without its index, and the first call reports it.
    int getTag(int& event, int& time, int& evclass, int& dstOffset, int& miniOffset);
    // The next selected event's header across the runs of the walk.
    int getevt(EventHdr& hdr);

private:
    int openForReading();
    int openForWriting();
    int makeDirectories();
    int openRunIndex(int year, int exp, int run);
    // The next tag of the walk, going on with the next run at the end of each index.
    int walkTag(Tag& tag);
    int leaveRun(int rc, bool opening);
    int readChunk();
    int matchSelectedRun(int wanted, int& year, int& exp, int& run, bool opening);
    int nextSelectedRun(int& year, int& exp, int& run);
    int chooseFirstRun(int& year, int& exp, int& run);
    int takeOverIndex(const char* path);
    // The result of opening an index: a failure's file stream message is
    // quoted when the file stream gave one.
    int indexOpened(int rc);
    void closeCatalogue();
    int abandonOpen(int rc);
    void syncRunWalk();

    char rootPath_[kRootSize] = {};  // $QV_ROOT_PATH/REAL, empty when closed
    int catalogue_ = -1;
    std::unique_ptr<unsigned char[]> chunk_;
    int chunkSize_ = 0;
    int chunkLength_ = 0;  // bytes of whole entries held
    int chunkPos_ = 0;     // read position in the chunk, a multiple of 8
    int indexRun_ = 0;         // the catalogue run whose index is open (or failed to open)
    char indexPath_[kRootSize] = {};  // and its index file
    bool leaveIndex_ = false;  // its index failed and was reported: the walk goes on without it
    int firstRunFailure_ = 0;  // the first run's index failed to open: reported by the first read
    kep::eventdir::RunWalk walk_;
    unsigned walkGeneration_ = 0;
};
