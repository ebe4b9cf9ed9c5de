// The process-wide objects behind the logging functions and the shared-memory
// ring functions. They are defined together so that they are constructed in
// this order when the program starts (or the library is loaded) and destroyed
// in the reverse order at exit: the ring, the event directory being written,
// the DST copier, the mini copier. Destroying them closes whatever is still
// open. One thread; one logged event stream per process.
#pragma once

#include "PublicED.h"
#include "dalogstream.h"
#include "ringbase.h"

namespace kep::logging {

// The event directory written by the logger. It can take the tag of an event
// back when the event cannot be filed everywhere, so that a retry tags it once.
class LoggerIndex : public PublicED {
public:
    // Takes the bytes written from `from` on (a tag, with the header items
    // before it) out of the index, in the buffer and on disk; items taken out
    // are written again before the next tag. 0 or a negative code.
    int withdrawTag(unsigned int from);
};

extern ringbase rb;        // the ring of the ring functions
extern LoggerIndex pub;    // the event directory written by the logger
extern dalogstream dl_dst;   // full events into DST files
extern dalogstream dl_mini;  // mini events into mini files
extern DSTPath dlp;        // run and file of the files being written

}  // namespace kep::logging
