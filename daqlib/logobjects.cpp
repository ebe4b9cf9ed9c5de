#include "logobjects.h"

namespace kep::logging {

// Order matters: construction follows it, destruction goes the other way.
ringbase rb;
PublicED pub;
dalogstream dl_dst;
dalogstream dl_mini;
DSTPath dlp{0, 0, 0, 1};

}  // namespace kep::logging
