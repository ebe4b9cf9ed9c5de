#include "logobjects.h"

#include <climits>

#include "indexformat.h"

namespace kep::logging {

int LoggerIndex::withdrawTag(unsigned int from) {
    const unsigned int written = getpos() - from;
    const int rc = cut(from);
    // A bare record carried no items; anything else may have cleared some.
    if (written != static_cast<unsigned int>(kep::eventdir::kRecordBytes)) restateHeader();
    return rc;
}

int LoggerIndex::settleCut() { return cutOwed_ ? cut(cutFrom_) : 0; }

int LoggerIndex::close() {
    const int settled = is_open() ? settleCut() : 0;
    cutOwed_ = false;
    const int rc = PublicED::close();
    return settled < 0 ? settled : rc;
}

// The withdrawn tag is the index's last: everything from it on goes.
int LoggerIndex::cut(unsigned int from) {
    discardEvent(from, UINT_MAX);
    cutOwed_ = getpos() != from || holdsBytes(from, 1) != 0;
    cutFrom_ = from;
    return cutOwed_ ? KEP_FAILURE : 0;
}

// Order matters: construction follows it, destruction goes the other way.
ringbase rb;
LoggerIndex pub;
dalogstream dl_dst;
dalogstream dl_mini;
DSTPath dlp{0, 0, 0, 1};

}  // namespace kep::logging
