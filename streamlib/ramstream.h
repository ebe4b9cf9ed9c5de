// The record stream over memory blocks exchanged with the caller. After each
// finished event it publishes the event's block (geteventaddr), without a
// copy; it reads events from a block the caller hands it (seteventaddr),
// copied once into its record.
#pragma once

#include "recordstream.h"

class ramstream : public recordstream {
public:
    ramstream();
    ~ramstream() override;

    int open() override;   // 0
    int close() override;  // 0
    int is_open() override { return open_; }
    int getStreamType() override { return 5; }
    // Publishes the finished event: its block is the record buffer, its length
    // the event's own byte count. The record is emptied for the next event.
    int buflush() override;
    // Takes the block given last by seteventaddr: its length, -2 when there is
    // none, -15 when the record cannot hold it.
    int receive() override;

    // Withdraws any published block, then starts the event.
    int putevt(const EventHdr& hdr);
    // *addr := the published block (null when none); returns its length (0 when none).
    int geteventaddr(void** addr);
    // The next block to read, not copied until it is read; the caller keeps it
    // valid until then. 0, or -16 (nothing stored) for a negative length or a
    // missing block of positive length.
    int seteventaddr(void* addr, int len);

private:
    void* eventAddr_ = nullptr;
    int eventLen_ = 0;
    int open_ = 0;
};
