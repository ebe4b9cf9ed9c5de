// Counting one FED record of a TDC into that TDC's time histogram: the inner
// loop of evscan, where most of a scan's time goes.
#pragma once
#include <cstdint>

#include "otrs.h"

namespace otr {

using TdcCounts = std::uint16_t[OTR_CHANNELS][OTR_TIME_BINS];

// Adds the time values of `rec` to `counts` (cell [channel][time / 8]) and
// returns how many it added. Full records (OTR_RECID_FULL): byte ch is
// channel ch's time, 0xFF for no hit, only the first len channels. Pair
// records (OTR_RECID_PAIRS): (channel, time) pairs, where only the last
// pair's time 0xFF means no hit; channels of 128 and more are not counted.
// Other records add nothing. Uses the processor's compress instructions when
// it has them.
std::uint32_t count_record(const fedrec& rec, TdcCounts& counts);

// The same on every processor, without vector instructions beyond SSE2; the
// result is always the same as count_record's.
std::uint32_t count_record_plain(const fedrec& rec, TdcCounts& counts);

}  // namespace otr
