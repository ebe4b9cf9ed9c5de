// Producer operations beneath the public ones, for a producer that must hand
// several records on together or not at all (the data logger): it places each
// record in a segment of its own, and distributes them all at once only when
// every one is placed.
#pragma once

#include "emg.h"

namespace kep::emg {

// Appends one raw record (its first word the big-endian byte count) to a
// segment the producer holds: EMG_SUCCESS, or EMG_TOO_BIG when it is shorter
// than the manager reads or does not fit (nothing is then stored).
int append_record(emg_segment* seg, const void* record);

// Distributes `count` segments held by the producer, in their order, in one
// gate hold: either all of them (EMG_SUCCESS) or, when one of them is not the
// producer's, the gate cannot be had or the consumers cannot be woken, none
// (EMG_FAILURE; the segments stay the producer's). The one exception: when
// the consumers cannot be woken and one of them found a segment by itself in
// the meantime, that segment has reached it; the call still fails, and says so.
int distribute_all(emg_segment* segs, int count, int flags);

}  // namespace kep::emg
