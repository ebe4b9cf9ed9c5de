// Process-wide reader state, host byte order and the data-file handles.
#include <cstring>
#include <sys/stat.h>
#include <utility>

#include "kepp.h"
#include "kepp_dst.h"
#include "kepp_state.h"

int isLE = 0;
int isLOG = 0;
int isDST = 0;
logh_t logh = {};
evh_t evh = {};
kepata_t kepata = {};
std::uint32_t evt = 0;

int is_little_endian() {
    const int one = 1;
    unsigned char first;
    std::memcpy(&first, &one, 1);
    isLE = first == 1 ? 1 : 0;
    return isLE;
}

namespace kep::reader {

namespace {
// Large enough that a scan reads the file in few system calls.
constexpr std::size_t kStdioBuffer = 1 << 17;
}  // namespace

State& state() {
    // Never destroyed: a DST handle still open at exit belongs to the read-back,
    // whose own static objects may already be gone when ours would be.
    static State* const s = new State();
    return *s;
}

DataHandle& DataHandle::operator=(DataHandle&& other) noexcept {
    if (this != &other) {
        close();
        iobuf_ = std::move(other.iobuf_);
        evfid_ = std::exchange(other.evfid_, nullptr);
        lunDST_ = std::exchange(other.lunDST_, -1);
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
        return true;
    }
    std::FILE* f = std::fopen(name.c_str(), "r");
    if (f == nullptr) return false;
    iobuf_ = std::make_unique<char[]>(kStdioBuffer);
    std::setvbuf(f, iobuf_.get(), _IOFBF, kStdioBuffer);
    evfid_ = f;
    return true;
}

bool DataHandle::close() {
    bool ok = true;
    if (evfid_ != nullptr) {
        ok = std::fclose(evfid_) == 0;
        evfid_ = nullptr;
    }
    if (lunDST_ >= 0) {
        ok = dst_close(lunDST_) >= 0;
        lunDST_ = -1;
    }
    iobuf_.reset();
    return ok;
}

bool DataHandle::rewind(const std::string& name) {
    if (evfid_ != nullptr) {
        std::rewind(evfid_);
        return true;
    }
    if (lunDST_ >= 0) {
        if (dst_close(std::exchange(lunDST_, -1)) < 0) return false;
        int lun = dst_open(name.c_str());
        if (lun < 0) return false;
        lunDST_ = lun;
        return true;
    }
    return false;
}

std::uint64_t bytes_available() {
    State& s = state();
    if (s.current.dst()) return s.lenDST > 0 ? static_cast<std::uint64_t>(s.lenDST) : 0;
    std::FILE* f = s.current.evfid();
    if (f == nullptr) return 0;
    struct stat st;
    off_t at = ftello(f);
    if (fstat(fileno(f), &st) != 0 || at < 0) return UINT64_MAX;
    return st.st_size > at ? static_cast<std::uint64_t>(st.st_size - at) : 0;
}

bool next_dst_event() {
    State& s = state();
    unsigned char* rec = nullptr;
    int len = dst_next(s.current.lunDST(), &rec);
    if (len < 0 || rec == nullptr) {
        s.bufDST = nullptr;
        s.lenDST = 0;
        return false;
    }
    s.bufDST = rec;
    s.lenDST = len;
    return true;
}

}  // namespace kep::reader
