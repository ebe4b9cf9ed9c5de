// What a compiled selection's T-code tells its directory stream: the run
// ranges it restricts the walk to, whether any condition reads the date or the
// time of day (so that tags need no calendar conversion otherwise), and whether
// any reads more of a tag than its run and experiment.
#pragma once

#include <vector>

namespace kep::eventdir {

struct SelectionShape {
    struct Range {
        int from, to;
    };
    std::vector<Range> ranges;  // empty: no restriction
    bool readsDate = false;
    bool readsTime = false;
    // Class, Date, Time or Event: the result can change from tag to tag within
    // a run (else it depends on the run and experiment alone).
    bool readsTagFields = false;
};

// Takes apart a T-code block (host-order words: size, names, then counted
// arrays of numbers, dates, times, fields, primaries, items and run ranges).
// False when the block is absent or malformed.
bool readSelectionShape(const char* tcode, SelectionShape& shape);

}  // namespace kep::eventdir
