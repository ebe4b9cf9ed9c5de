// Built in place of kepp_dst.cpp when the DST read-back is not part of the
// build: DST files cannot be opened, raw files are read as usual.
#include <cstdio>

#include "kepp_dst.h"

namespace kep::reader {

int dst_open(const char* name) {
    std::printf("DST file %s cannot be read: this build has no DST read-back\n", name);
    std::fflush(stdout);
    return -19;
}
int dst_close(int) { return -16; }
int dst_next(int, unsigned char**) { return -16; }

}  // namespace kep::reader
