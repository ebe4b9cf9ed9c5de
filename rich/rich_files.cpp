// The commands that handle the data file: evopen (with the hot-channel mask),
// evgoto, evclose and kepump.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
// a byte of it is lost, and cut back to its last whole record when a write or
// the close fails.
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
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) return kCannotOpen;
        Opened result = kOpened;
        struct stat st;
        if (is_data_file(fd))
            result = kIsTheDataFile;
        else if (::fstat(fd, &st) != 0 || (S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0))
            result = kCannotOpen;  // a device or a pipe is written as it is; a file is emptied
        else if ((file_ = ::fdopen(fd, "wb")) == nullptr)
            result = kCannotOpen;
        if (result != kOpened) ::close(fd);
        return result;
    }
    std::FILE* get() const { return file_; }
    // dump_cmp flushes every record, so all that it wrote is in the file.
    void record_written() {
        const long end = std::ftell(file_);
        if (end >= 0) whole_ = end;
    }
    // Closes the file; false when a write failed before (`failed`) or the close
    // fails (errno then tells why), and then the file is cut back to its last
    // whole record.
    bool close(bool failed) {
        const int keep = ::dup(fileno(file_));
        const bool closed = std::fclose(file_) == 0;
        const int err = errno;
        file_ = nullptr;
        struct stat st;
        if ((failed || !closed) && keep >= 0 && ::fstat(keep, &st) == 0 && S_ISREG(st.st_mode) &&
            st.st_size > whole_) {
            [[maybe_unused]] const int cut = ::ftruncate(keep, whole_);  // nothing more to do if even this fails
        }
        if (keep >= 0) ::close(keep);
        errno = err;
        return closed && !failed;
    }

private:
    std::FILE* file_ = nullptr;
    long whole_ = 0;  // bytes of the whole records written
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
