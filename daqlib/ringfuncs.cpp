#include "ringfuncs.h"

#include <climits>

#include "logobjects.h"
#include "retcodes.h"

using kep::logging::rb;

namespace {

// OpenSHM takes whatever size the existing ring has: asking for the smallest
// ring lets the open accept any ring and adopt its size.
constexpr int kAnyRingSize = 1;

int openRing() {
    const int wanted = rb.getsize();
    rb.setsize(kAnyRingSize);
    const int rc = rb.open();
    if (rc < 0) rb.setsize(wanted);
    return rc < 0 ? rc : 0;
}

// A removed ring can no longer be used through this process's attachment:
// let it go, so that the segment disappears with its last user.
int destroyRing() {
    const int rc = rb.destroy();
    if (rc == 0) rb.close();
    return rc;
}

}  // namespace

extern "C" {

int CreateSHM(int size, int key) {
    rb.setkey(key);
    rb.setsize(size);
    const int rc = rb.create();
    return rc < 0 ? rc : 0;
}

int CreateSHMbyName(int size, const char* path) {
    if (int rc = rb.setname(path, 0); rc < 0) return rc;
    rb.setsize(size);
    const int rc = rb.create();
    return rc < 0 ? rc : 0;
}

int OpenSHM(int key) {
    if (rb.is_open()) return 0;
    rb.setkey(key);
    return openRing();
}

int OpenSHMbyName(const char* path) {
    if (rb.is_open()) return 0;
    if (int rc = rb.setname(path, 0); rc < 0) return rc;
    return openRing();
}

int DestroySHM(int key) {
    rb.setkey(key);
    return destroyRing();
}

int DestroySHMbyName(const char* path) {
    if (int rc = rb.setname(path, 0); rc < 0) return rc;
    return destroyRing();
}

int ClearSHM(void) {
    if (!rb.is_open()) return KEP_FAILURE;
    rb.clearhdr(1);
    return 0;
}

int ReadSHM(void* buffer, int* length) {
    RingCallHold hold;  // first: see ringhold.h
    if (!rb.is_open() || length == nullptr) return KEP_FAILURE;
    return rb.read(static_cast<char*>(buffer), *length);
}

int SkipSHM(void) {
    RingCallHold hold;  // first: see ringhold.h
    if (!rb.is_open()) return KEP_FAILURE;
    return rb.skip();
}

int WriteSHM(const void* data, int length) {
    RingCallHold hold;  // first: see ringhold.h
    if (!rb.is_open()) return KEP_FAILURE;
    return rb.write(static_cast<const char*>(data), length);
}

int InfoSHM(int* size, int* used) {
    if (!rb.is_open()) return KEP_FAILURE;
    ringHdr hdr{};
    rb.snaphdr(&hdr, 1);
    if (size != nullptr) *size = rb.getsize();
    if (used != nullptr) *used = hdr.count;
    return 0;
}

}  // extern "C"
