// A public event directory's walk, read to its end through its failures.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "PublicED.h"

namespace eventdir_fixture {

// (run, event) of every header the walk returns, and {code, 0} with its
// message for each failure, up to the end of the walk (or `most` entries).
inline std::vector<std::pair<int, int>> walkThroughFailures(PublicED& ped, std::vector<std::string>* messages,
                                                            std::size_t most = 100) {
    std::vector<std::pair<int, int>> seen;
    EventHdr hdr;
    int rc;
    while ((rc = ped.getevt(hdr)) != KEP_END_OF_DATA && seen.size() < most) {
        if (rc < 0) {
            seen.emplace_back(rc, 0);
            messages->push_back(ped.getErrorMsg());
        } else {
            seen.emplace_back(hdr.run, hdr.event);
        }
    }
    return seen;
}

}  // namespace eventdir_fixture
