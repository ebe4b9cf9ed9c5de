#include "filestream.h"

filestream::filestream() = default;
filestream::~filestream() = default;
int filestream::open() { return KEP_NOT_IMPLEMENTED; }
int filestream::close() { return KEP_NOT_IMPLEMENTED; }
int filestream::is_open() { return fd_ >= 0; }
int filestream::setpos(unsigned int) { return KEP_NOT_IMPLEMENTED; }
unsigned int filestream::getpos() { return pos_; }
int filestream::getStreamType() { return 1; }
int filestream::isInMemoryStreamType() { return 0; }
int filestream::get(void*, int) { return KEP_NOT_IMPLEMENTED; }
int filestream::put(const void*, int) { return KEP_NOT_IMPLEMENTED; }
int filestream::buflush() { return KEP_NOT_IMPLEMENTED; }
int filestream::setname(const char*, int) { return KEP_NOT_IMPLEMENTED; }
int filestream::setbuf(int size) { if (size < 1) return -1; nextBufSize_ = size; return 0; }
int filestream::lock(int behavior) { lockBehavior_ = behavior; return 0; }
const char* filestream::getname() { return hasPath_ ? path_ : nullptr; }
int filestream::getmode() { return mode_; }
int filestream::getbuf() { return nextBufSize_; }
const char* filestream::getErrorMsg() { return msg_; }
int filestream::seteof() { return KEP_NOT_IMPLEMENTED; }
int filestream::is_room(int) { return 0; }
int filestream::InfoDisk(int*, int*) { return KEP_NOT_IMPLEMENTED; }
int filestream::receive() { return KEP_NOT_IMPLEMENTED; }
int filestream::holdsBytes(unsigned int, unsigned int) { return 1; }
int filestream::discardEvent(unsigned int from, unsigned int) { return setpos(from); }
void filestream::setMsg(const char*, ...) {}
