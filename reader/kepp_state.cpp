// Process-wide reader state, host byte order and the data-file handles.
#include <cstring>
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

State& state() {
    // Never destroyed: a DST handle still open at exit belongs to the read-back,
    // whose own static objects may already be gone when ours would be.
    static State* const s = new State();
    return *s;
}

DataHandle& DataHandle::operator=(DataHandle&& other) noexcept {
    if (this != &other) {
        close();
        evfid_ = std::move(other.evfid_);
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
    return evfid_.open(name);
}

bool DataHandle::close() {
    bool ok = evfid_.close();
    if (lunDST_ >= 0) {
        ok = dst_close(lunDST_) >= 0;
        lunDST_ = -1;
    }
    return ok;
}

bool DataHandle::rewind(const std::string& name) {
    if (evfid_.is_open()) return evfid_.seek(0);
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
        s.bufDST = nullptr;
        s.lenDST = 0;
        return false;
    }
    s.bufDST = rec;
    s.lenDST = len;
    return true;
}

}  // namespace kep::reader
