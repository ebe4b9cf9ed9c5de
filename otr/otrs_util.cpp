/*
 * Lets a reading command run only while a data file is open.
 */
#include "otrs_util.h"

#include "kepp.h"

namespace otr {

bool data_file_ready(const char* command) {
    if (is_data_file_open()) return true;
    say("%s: no data file is open\n", command);
    return false;
}

}  // namespace otr
