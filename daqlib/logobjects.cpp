#include "logobjects.h"

#include <climits>

#include "indexformat.h"

namespace kep::logging {

int LoggerIndex::withdrawTag(unsigned int from) {
    const unsigned int written = getpos() - from;
    // The tag is the index's last: everything from it on goes.
    const int rc = discardEvent(from, UINT_MAX);
    // A bare record carried no items; anything else may have cleared some.
    if (written != static_cast<unsigned int>(kep::eventdir::kRecordBytes)) restateHeader();
    return rc;
}

// Order matters: construction follows it, destruction goes the other way.
ringbase rb;
LoggerIndex pub;
dalogstream dl_dst;
dalogstream dl_mini;
DSTPath dlp{0, 0, 0, 1};

}  // namespace kep::logging
