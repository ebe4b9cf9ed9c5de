#include "recordstream.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

recordstream::recordstream() = default;
recordstream::~recordstream() = default;

int recordstream::setpos(unsigned int position) {
    if (position > static_cast<unsigned int>(length_)) return KEP_FAILURE;
    position_ = static_cast<int>(position);
    receivedByLastGet_ = false;
    return 0;
}

unsigned int recordstream::getpos() { return static_cast<unsigned int>(position_); }

int recordstream::get(void* dst, int n) {
    receivedByLastGet_ = false;
    if (position_ >= length_) {
        const unsigned int before = static_cast<unsigned int>(position_);
        int rc = receive();
        if (rc < 0) return rc;
        // Each record carries the definitions of its own tables: nothing
        // remembered from an earlier record may decode a table of this one.
        forgetDefinitions();
        receivedByLastGet_ = true;
        positionBeforeReceive_ = before;
    }
    if (length_ == 0 || n <= 0) return 0;
    const int take = std::min(n, length_ - position_);
    std::memcpy(dst, buffer_.get() + position_, static_cast<size_t>(take));
    position_ += take;
    return take;
}

int recordstream::put(const void* src, int n) {
    receivedByLastGet_ = false;
    if (n < 0) return KEP_FAILURE;
    if (n == 0) return 0;
    if (n > INT_MAX - position_) return KEP_OUT_OF_MEMORY;
    const int end = position_ + n;
    if (end > capacity_) {
        std::unique_ptr<char[]> bigger(new (std::nothrow) char[static_cast<size_t>(end)]);
        if (!bigger) return KEP_OUT_OF_MEMORY;
        if (length_ > 0) std::memcpy(bigger.get(), buffer_.get(), static_cast<size_t>(length_));
        buffer_ = std::move(bigger);
        capacity_ = end;
    }
    std::memcpy(buffer_.get() + position_, src, static_cast<size_t>(n));
    position_ = end;
    length_ = std::max(length_, position_);
    return n;
}

const char* recordstream::getErrorMsg() { return datastream::getErrorMsg(); }

// The reader checks an event's length against the record before it trusts it.
// It names the position it read the header from; when that read had to fetch
// a new record first, the event starts at the new record's beginning.
int recordstream::holdsBytes(unsigned int from, unsigned int length) {
    long long start = from;
    if (receivedByLastGet_ && from == positionBeforeReceive_) start = 0;
    return start + static_cast<long long>(length) <= length_ ? 1 : 0;
}

// A failed event leaves nothing behind: the record ends where it began.
int recordstream::discardEvent(unsigned int from, unsigned int) {
    const int at = static_cast<int>(std::min<unsigned int>(from, static_cast<unsigned int>(length_)));
    length_ = at;
    position_ = at;
    receivedByLastGet_ = false;
    return 0;
}

void recordstream::setRecord(int length) {
    length_ = std::clamp(length, 0, capacity_);
    position_ = 0;
    receivedByLastGet_ = false;
}

int recordstream::replaceBuffer(int size) {
    buffer_.reset();
    capacity_ = 0;
    length_ = 0;
    position_ = 0;
    if (size <= 0) return 0;
    buffer_.reset(new (std::nothrow) char[static_cast<size_t>(size)]);
    if (!buffer_) return KEP_OUT_OF_MEMORY;
    capacity_ = size;
    return 0;
}
