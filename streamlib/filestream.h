// The event stream over one disk file.
//
// All reading and writing goes through one buffer that mirrors the file from the
// start of a block (blocks start at multiples of the buffer size that setbuf
// names), so the stream can move back,
// overwrite a few words in place (the length words patched by the event format)
// and move on without losing the bytes around them. A file is opened for reading
// or for writing (created or truncated), optionally under a whole-file fcntl lock
// held while it is open; writing is refused when the file system lacks room.
//
// A writer's buffer holds two blocks (of up to 1 MiB each): the block of the
// position and the one after it. An event that runs over a block's end then stays whole in the
// buffer, with the words it patches, and reaches the file in one write when it
// is finished; after that write the window moves on so that the next event
// starts in its first block.
//
// The file system is not asked about its room for every small write: the last
// answer is trusted, less the bytes written since, for a short time and while
// a wide margin is left (see roomFor). A write that still finds the disk full
// is refused with -8 as if the answer had been no.
//
// A put or buflush that is refused, with any code, leaves the file as it was,
// every byte and its size, so that the caller may try again: what its writes
// added is cut off, and file bytes they wrote over (a writer that moved back)
// are read before and written back. What cannot be undone at once, because the
// cut or the write back fails too, every later call of the writer does before
// anything else (a buflush with nothing to write and close too), and fails
// with -1 while it cannot: no call succeeds while bytes of a refused one are
// in the file. A stream destroyed while that is still owed leaves the
// refused bytes in the file: its close fails, and the file is let go as it is.
//
// Positions are 32-bit: files beyond 2^31 - 1 bytes are neither written nor read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "datastream.h"

struct statvfs;

enum FileModes {
    ReadMode = 1,
    WriteMode = 2,
};

enum LockBehavior {
    NoLock = 0,
    WaitForLock = 1,  // block until the lock is granted
    FailIfLocked = 2, // -9 at once when another process holds a conflicting lock
};

class filestream : public datastream {
public:
    enum { kDefaultBufferSize = 8192, kPathSize = 256, kMessageSize = 256 };

    filestream();
    ~filestream() override;

    int open() override;           // 0 or a negative code
    // The file's size as known to the stream, or a code. A writer's close that
    // cannot write what it holds, or make the owed work, keeps the file open;
    // a close(2) that fails leaves it closed (the descriptor is gone either
    // way) but keeps the failure: see takeCloseFailure.
    int close() override;
    int is_open() override;        // 1 when the file is open
    int setpos(unsigned int position) override;
    unsigned int getpos() override;
    int getStreamType() override;          // 1
    int isInMemoryStreamType() override;   // 0
    int get(void* buffer, int n) override; // n or a negative code
    int put(const void* buffer, int n) override;  // n or a negative code
    int buflush() override;        // writes the buffered block: 0 or a code

    // Names the file (made absolute against the current directory) and the mode
    // (FileModes) for the next open: 0, -1 (no name, open, too long, no cwd), -15.
    int setname(const char* name, int mode);
    // Buffer size in bytes for the next open; a size below 1 is refused (-1) and the
    // previous size kept.
    int setbuf(int size);
    // Lock behaviour (LockBehavior) for the next open.
    int lock(int behavior);
    const char* getname();   // absolute path, or null
    int getmode();
    int getbuf();            // buffer size for the next open
    // The file stream's own message (the base keeps its own for the event format).
    const char* getErrorMsg();

    // Moves to the end of the file as it is on disk: the file's size, or -1.
    int seteof();
    // 1 when the file system holding the file has at least n bytes available, else 0.
    int is_room(int n);
    // Size and use of the file system holding the file, in MiB: 0 or -1.
    int InfoDisk(int* total, int* used);
    // File streams receive no records: -19.
    int receive();
    // A close(2) that failed is where a file system reports writes it lost,
    // and its caller may learn of it only later: the stream keeps the failure
    // until it is taken here, or the stream is named or opened again. -1 with
    // the close's message (naming the file and the error), once; 0 when no
    // close failed.
    int takeCloseFailure();

protected:
    // Which leading bytes of an existing file a writer keeps (see openKeeping):
    // given the file's bytes, how many of the first ones stay.
    using KeepPrefix = std::size_t (*)(const unsigned char* bytes, std::size_t size);
    // Opens the named file for writing as open() does, but goes on with it
    // instead of starting it afresh: once the lock asked for is held (before
    // anything is read or cut), the file's bytes are read and `keep` says how
    // many of the first ones stay; the file is cut to that length when it is
    // longer, and the stream stands at its end. The file is never emptied on
    // the way, so that a reader or a crash at any moment finds at least the
    // kept bytes. 0 or a negative code, as open().
    int openKeeping(KeepPrefix keep);

    int holdsBytes(unsigned int from, unsigned int length) override;
    int discardEvent(unsigned int from, unsigned int to) override;
    void* putArea(int n) override;
    void commitPut(int n) override;
    int overwrite(unsigned int position, const void* bytes, int n) override;

private:
    int openFile(KeepPrefix keep);
    int startWriting(KeepPrefix keep);
    void setMsg(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    int callFailed(const char* who, const char* call);
    void forgetBuffer();
    std::uint32_t blockStart() const { return pos_ - static_cast<std::uint32_t>(offset_); }
    void markDirty(int lo, int hi);
    bool staysInBuffer(int at, int n) const;
    void takeInBuffer(int n);
    int writeBlock(const char* who);
    int writeBufferAnd(const char* src, std::size_t n, const char* who);
    int writeFailed(const char* who, std::uint64_t sizeBefore);
    bool cutBackTo(std::uint64_t size);
    bool owesWork() const { return cutTo_ != kNoCut || !restore_.empty(); }
    // The first step of every call of a writer (after its arguments are
    // checked): 0, or -1 while the owed work cannot be made.
    int settleOwed(const char* who) { return owesWork() ? settleOwedFor(who) : 0; }
    int settleOwedFor(const char* who);
    const char* makeOwed();
    int saveFileBytes(std::uint64_t from, std::uint64_t to, const char* who);
    void putBackFileBytes(std::uint64_t sizeBefore, const char* who);
    void slideWindow();
    int loadBlock(std::uint32_t position, const char* who);
    int mirrorBlock(const char* who);
    int changeBlock(int lo, int hi, const char* who);
    bool putMayWrite(int n) const;
    int putBytes(const char* src, int n, bool writes);
    int copyBytes(const char* src, int n);
    int roomFor(int n, bool writes);
    bool answerStillTrusted();
    int refusedForRoom(int rc);
    int takeLock();
    void releaseFile();
    int statFileSystem(struct statvfs* vfs);
    int reportCloseFailure();

    int fd_ = -1;
    std::uint32_t pos_ = 0;
    std::uint32_t end_ = 0;
    bool hasPath_ = false;
    int mode_ = 0;
    int lockBehavior_ = NoLock;
    std::unique_ptr<unsigned char[]> buf_;
    int bufSize_ = kDefaultBufferSize;      // block size in use
    int windowSize_ = kDefaultBufferSize;   // bytes the buffer holds: one block, or two when writing
    int nextBufSize_ = kDefaultBufferSize;  // size for the next open
    int valid_ = 0;
    int offset_ = 0;
    int clean_ = 1;
    int dirtyLo_ = 0;  // bytes of the block changed since last written (when not clean)
    int dirtyHi_ = 0;
    // In write mode a block is loaded only when its bytes are read: until then the
    // buffer holds just the bytes changed since it was taken (dirtyLo_ to dirtyHi_).
    bool mirrored_ = true;
    // The last answer of the file system about its room, and what was put since.
    // Bytes that may still be put before it is asked again (its answer less
    // the margin and less what was put since); below 0 when there is no answer.
    std::int64_t roomLeft_ = -1;
    std::int64_t roomAskedAt_ = 0;  // monotonic milliseconds
    std::int64_t clockLookedAt_ = 0;  // when a write last looked at the clock
    int writesBeforeClock_ = 0;       // writes that may still trust the answer without a look
    bool noRoom_ = false;           // the last failed write found the disk full
    std::vector<unsigned char> saved_;  // the buffer as it was before a put that writes
    // File bytes that a put or buflush may write over, from overwrittenAt_ on,
    // read before it writes so that a refused call can put them back.
    std::vector<unsigned char> overwritten_;
    std::uint64_t overwrittenAt_ = 0;
    std::uint64_t diskEnd_ = 0;  // the file's size on disk as far as the stream knows
    // What a refused call could not undo at once (the owed work): cut the
    // file back to cutTo_ bytes (kNoCut: nothing to cut), then write restore_
    // back at restoreAt_ (empty: nothing to write back). Every call of a
    // writer makes it first (settleOwed) and fails with -1 while it cannot.
    // The ways that make no system call (a put or patched word that stays in
    // the buffer, an area filled in it) test only roomLeft_: so while work is
    // owed, roomLeft_ stays below 0 and every put takes the slow way, which
    // settles first. makeOwed lowers it whenever it leaves work owed, and
    // is_room does not raise it then.
    static constexpr std::uint64_t kNoCut = UINT64_MAX;
    std::uint64_t cutTo_ = kNoCut;
    std::vector<unsigned char> restore_;
    std::uint64_t restoreAt_ = 0;
    int closeErrno_ = 0;  // of a close(2) that failed, kept for takeCloseFailure
    // Last, so that the fields every event uses lie together before them.
    char path_[kPathSize] = {};
    char msg_[kMessageSize] = {};
};
