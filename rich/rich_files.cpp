// The commands that handle the data file: evopen (with the hot-channel mask),
// evgoto, evclose and kepump.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "kep.h"
#include "rich_util.h"

int Kep_evopen(ClientData, Tcl_Interp* interp, int argc, const char* argv[]) {
    using namespace rich;
    int evhot;
    if (!global_int(interp, "evhot", evhot)) return TCL_ERROR;
    Tcl_ResetResult(interp);
    // Without a name the file named last is opened again.
    if (open_data_file(argc >= 2 ? argv[1] : nullptr) != 0) return TCL_ERROR;
    curev = 1;

    if (evhot != 0) {
        find_hot();
        return TCL_OK;
    }
    // The mask of an earlier search, when there is one; a shorter file replaces
    // only the first bytes.
    File raw(std::fopen("hotchannels.raw", "rb"));
    if (raw)
        std::fread(hotchannels, 1, sizeof hotchannels, raw.get());
    else
        find_hot();
    return TCL_OK;
}

int Kep_evgoto(ClientData, Tcl_Interp* interp, int argc, const char* argv[]) {
    using namespace rich;
    int n;
    if (argc < 2 || !parse_int(argv[1], n)) return usage_error(interp, "evgoto eventNumber");
    Tcl_ResetResult(interp);
    if (!is_data_file_open()) {
        // Nothing to position on: the current event stays what it was.
        say("evgoto: no data file open\n");
        return TCL_ERROR;
    }
    curev = display::goto_event_or_last(n);
    return TCL_OK;
}

int Kep_evclose(ClientData, Tcl_Interp* interp, int, const char*[]) {
    Tcl_ResetResult(interp);
    return close_data_file() == 0 ? TCL_OK : TCL_ERROR;
}

namespace {

// The output of kepump: opened without truncation, so that the open data file
// is recognised (by device and inode, under whatever name it is given) before
// a byte of it is lost; written through a stream that counts the bytes that
// reach the file, so that it can be cut back to its last whole record when a
// write or the close fails.
class ReducedOutput {
public:
    enum Opened { kOpened, kCannotOpen, kIsTheDataFile };
    ReducedOutput() = default;
    ReducedOutput(const ReducedOutput&) = delete;
    ReducedOutput& operator=(const ReducedOutput&) = delete;
    ~ReducedOutput() {
        if (file_ != nullptr) std::fclose(file_);
    }

    Opened open(const char* path) {
        fd_ = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ < 0) return kCannotOpen;
        Opened result = kOpened;
        struct stat st;
        if (is_data_file(fd_))
            result = kIsTheDataFile;
        else if (::fstat(fd_, &st) != 0 || (S_ISREG(st.st_mode) && ::ftruncate(fd_, 0) != 0))
            result = kCannotOpen;  // a device or a pipe is written as it is; a file is emptied
        else if ((file_ = ::fopencookie(this, "wb", {nullptr, &write_some, nullptr, &close_fd})) == nullptr)
            result = kCannotOpen;
        regular_ = result == kOpened && S_ISREG(st.st_mode);
        if (result != kOpened) ::close(std::exchange(fd_, -1));
        return result;
    }
    std::FILE* get() const { return file_; }
    // dump_cmp flushes every record: all that it wrote has reached the file.
    void record_written() { whole_ = written_; }
    // Closes the file. When a write failed (`failed`, or in the last flush) the
    // file is cut back to its last whole record first. False then, or when the
    // close itself fails (errno tells why).
    bool close(bool failed) {
        cut_ = cut_ || failed;
        const bool closed = std::fclose(std::exchange(file_, nullptr)) == 0;
        return closed && !failed;
    }

private:
    static ssize_t write_some(void* cookie, const char* buf, std::size_t size) {
        auto* self = static_cast<ReducedOutput*>(cookie);
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(self->fd_, buf + done, size - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                self->cut_ = true;
                break;
            }
            done += static_cast<std::size_t>(n);
            self->written_ += n;
        }
        return static_cast<ssize_t>(done);
    }
    // Runs after the stream's last flush, so that nothing is written after the cut.
    static int close_fd(void* cookie) {
        auto* self = static_cast<ReducedOutput*>(cookie);
        int rc = 0;
        if (self->cut_ && self->regular_ && self->written_ > self->whole_ && ::ftruncate(self->fd_, self->whole_) != 0)
            rc = -1;
        const int err = errno;
        if (::close(std::exchange(self->fd_, -1)) != 0) return -1;
        errno = err;
        return rc;
    }

    int fd_ = -1;
    std::FILE* file_ = nullptr;
    bool regular_ = false;
    bool cut_ = false;   // cut back to `whole_` when the file is closed
    off_t written_ = 0;  // bytes that reached the file
    off_t whole_ = 0;    // bytes of the whole records among them
};

}  // namespace

int Kep_kepump(ClientData, Tcl_Interp* interp, int argc, const char* argv[]) {
    using namespace rich;
    if (argc < 2) return usage_error(interp, "kepump outfile");
    Tcl_ResetResult(interp);
    if (reopen_data_file() != 0) return TCL_ERROR;
    ReducedOutput out;
    const ReducedOutput::Opened opened = out.open(argv[1]);
    if (opened != ReducedOutput::kOpened) {
        if (opened == ReducedOutput::kIsTheDataFile) say("kepump: %s is the open data file\n", argv[1]);
        reclose_data_file();
        return TCL_ERROR;
    }
    // Every event from the first, until the end of the input or a damaged
    // record (0), or a write that fails (-1).
    int r;
    while ((r = dump_cmp(out.get(), kRichComponent)) == 1) out.record_written();
    const int write_errno = errno;
    if (!out.close(r < 0)) {
        const int err = r < 0 ? write_errno : errno;
        reclose_data_file();
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("kepump: cannot write \"%s\": %s", argv[1], std::strerror(err)));
        return TCL_ERROR;
    }
    return reclose_data_file() == 0 ? TCL_OK : TCL_ERROR;
}
