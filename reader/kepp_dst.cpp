// DST files through the DST read-back, quietly (the reader prints nothing of its own).
#include "kepp_dst.h"

#include "l4aAuxdsk.h"

namespace kep::reader {

int dst_open(const char* name) { return l4aDstOpen(name, 0); }
int dst_close(int lun) { return l4aDstClose(lun, 0); }
int dst_next(int lun, unsigned char** record) { return l4aGetDaq(lun, record, 0); }

}  // namespace kep::reader
