#include "ramstream.h"

#include <cstring>

ramstream::ramstream() = default;
ramstream::~ramstream() = default;

int ramstream::open() {
    open_ = 1;
    return 0;
}

// An event left unfinished is dropped, so the stream can write again when reopened.
int ramstream::close() {
    dropUnfinishedEvent();
    open_ = 0;
    return 0;
}

int ramstream::putevt(const EventHdr& hdr) {
    eventAddr_ = nullptr;
    eventLen_ = 0;
    return datastream::putevt(hdr);
}

// The event ends where the writer stands (the base moves back to the end of
// the event before handing it over). Publishing that count, not the buffer's
// capacity, keeps the bytes of an earlier, larger event out of the block.
int ramstream::buflush() {
    eventAddr_ = buffer();
    eventLen_ = position();
    emptyRecord();
    return 0;
}

int ramstream::geteventaddr(void** addr) {
    if (addr) *addr = eventAddr_;
    return eventLen_;
}

int ramstream::seteventaddr(void* addr, int len) {
    if (len < 0 || (addr == nullptr && len > 0)) {
        eventAddr_ = nullptr;
        eventLen_ = 0;
        return KEP_INVALID_DATA;
    }
    eventAddr_ = addr;
    eventLen_ = len;
    return 0;
}

int ramstream::receive() {
    if (eventAddr_ == nullptr || eventLen_ == 0) return KEP_END_OF_DATA;
    if (eventLen_ > capacity()) {
        int rc = replaceBuffer(eventLen_);
        if (rc < 0) return rc;
    }
    // The block may be this stream's own published record.
    std::memmove(buffer(), eventAddr_, static_cast<size_t>(eventLen_));
    const int len = eventLen_;
    setRecord(len);
    eventAddr_ = nullptr;
    eventLen_ = 0;
    return len;
}
