// Process-wide reader state, host byte order and the data-file handles.
#include <sys/stat.h>
#include <utility>

#include "byte_order.h"
#include "kepp.h"
#include "kepp_dst.h"
#include "kepp_state.h"

// Holds the reader's process-wide globals (host byte order, LOG and DST flags, last headers) and
// the data-file handles. A DataHandle reads either a buffered raw file or a DST read-back handle,
// and records the file's device and inode so same_file can compare a descriptor against it.
// record_length_ok marks a raw handle as ended at a too-short record. bytes_available and
// next_dst_event report and refill the position that read_current consumes.
int isLE = 0;
int isLOG = 0;
int isDST = 0;
logh_t logh = {};
evh_t evh = {};
kepata_t kepata = {};
std::uint32_t evt = 0;

// Sets isLE as a side effect, and to_host reads it; until this runs, isLE stays 0 and no block is
// swapped.
int is_little_endian() {
    isLE = kep::kHostLittleEndian ? 1 : 0;
    return isLE;
}

namespace kep::reader {

State& state() {
    // Never destroyed: a DST handle still open at exit belongs to the read-back,
    // whose own static objects may already be gone when ours would be.
    static State* const s = new State();
    return *s;
}

// close() runs first so this handle's own file is released before it takes other's; other's
// lunDST_ becomes -1 so its destructor cannot close the DST handle now held here.
DataHandle& DataHandle::operator=(DataHandle&& other) noexcept {
    if (this != &other) {
        close();
        evfid_ = std::move(other.evfid_);
        lunDST_ = std::exchange(other.lunDST_, -1);
        unframed_ = std::exchange(other.unframed_, false);
        identified_ = std::exchange(other.identified_, false);
        dev_ = other.dev_;
        ino_ = other.ino_;
    }
    return *this;
}

DataHandle::~DataHandle() { close(); }

bool DataHandle::open(const std::string& name, bool dst) {
    close();
    if (dst) {
        int lun = dst_open(name.c_str());
        if (lun < 0) return false;
        lunDST_ = lun;
    } else if (!evfid_.open(name)) {
        return false;
    }
    remember_identity(name);
    return true;
}

void DataHandle::remember_identity(const std::string& name) {
    struct stat st;
    // The read-back keeps its descriptor to itself: its file is known by the
    // name it was opened with, just now.
    identified_ = evfid_.is_open() ? ::fstat(evfid_.fd(), &st) == 0 : ::stat(name.c_str(), &st) == 0;
    dev_ = identified_ ? static_cast<std::uint64_t>(st.st_dev) : 0;
    ino_ = identified_ ? static_cast<std::uint64_t>(st.st_ino) : 0;
}

bool DataHandle::same_file(int fd) const {
    struct stat st;
    return identified_ && is_open() && ::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_dev) == dev_ &&
           static_cast<std::uint64_t>(st.st_ino) == ino_;
}

bool DataHandle::close() {
    unframed_ = false;
    identified_ = false;
    bool ok = evfid_.close();
    if (lunDST_ >= 0) {
        ok = dst_close(lunDST_) >= 0;
        lunDST_ = -1;
    }
    return ok;
}

bool DataHandle::rewind(const std::string& name) {
    unframed_ = false;
    if (evfid_.is_open()) return evfid_.seek(0);
    if (lunDST_ >= 0) {
        // A DST handle is rewound only by reopening it, so the identity is taken again for the
        // newly opened file.
        if (dst_close(std::exchange(lunDST_, -1)) < 0) return false;
        int lun = dst_open(name.c_str());
        if (lun < 0) return false;
        lunDST_ = lun;
        remember_identity(name);
        return true;
    }
    return false;
}

bool record_length_ok(std::uint32_t first_word) {
    // With a LOG header the minimum is 20 + 24 = 44, so a first word of 30 fails; without one the
    // minimum is 24.
    if (first_word >= min_record_length(isLOG != 0)) return true;
    State& s = state();
    if (!s.current.dst()) s.current.stop_at_unframed_record();
    return false;
}

std::uint64_t bytes_available() {
    State& s = state();
    // A negative lenDST, left by a failed read_current or skip_current, counts as nothing left.
    if (s.current.dst()) return s.lenDST > 0 ? static_cast<std::uint64_t>(s.lenDST) : 0;
    RawFile& f = s.current.evfid();
    if (!f.is_open()) return 0;
    const std::uint64_t size = f.size();
    if (size == UINT64_MAX) return UINT64_MAX;
    return size > f.offset() ? size - f.offset() : 0;
}

bool next_dst_event() {
    State& s = state();
    unsigned char* rec = nullptr;
    int len = dst_next(s.current.lunDST(), &rec);
    if (len < 0 || rec == nullptr) {
        // Clearing the buffer and length keeps later reads from reaching the previous event's
        // bytes.
        s.bufDST = nullptr;
        s.lenDST = 0;
        return false;
    }
    s.bufDST = rec;
    s.lenDST = len;
    return true;
}

}  // namespace kep::reader
