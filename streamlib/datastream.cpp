#include "datastream.h"

#include <cstdarg>
#include <cstdio>

datastream::datastream() = default;
datastream::~datastream() = default;

int datastream::settarget(TargetType target) { return cnp_.settarget(target); }
int datastream::putevt(const EventHdr&) { return KEP_NOT_IMPLEMENTED; }
int datastream::puttab(const char*, int, int, const char*, const void*) { return KEP_NOT_IMPLEMENTED; }
int datastream::flushevt() { return KEP_NOT_IMPLEMENTED; }
int datastream::getevt(EventHdr&) { return KEP_NOT_IMPLEMENTED; }
int datastream::gettabinfo(char*, int&, int&) { return KEP_NOT_IMPLEMENTED; }
int datastream::gettab(const char*, int, int, char*, void*) { return KEP_NOT_IMPLEMENTED; }
int datastream::skiptab() { return KEP_NOT_IMPLEMENTED; }
int datastream::setevtype(EventType type) { hdr_.type = type; return 0; }
int datastream::getevtype() { return hdr_.type; }
unsigned int datastream::getevtpos() { return eventPos_; }
const char* datastream::getErrorMsg() { return msg_; }
int datastream::gettarget() { return cnp_.gettarget(); }
int datastream::holdsBytes(unsigned int, unsigned int) { return 1; }
int datastream::discardEvent(unsigned int from, unsigned int) { return setpos(from); }
void datastream::setError(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(msg_, sizeof msg_, fmt, ap);
    va_end(ap);
}
