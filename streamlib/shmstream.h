// The record stream over a shared-memory ring: each event written becomes
// exactly one ring record, and each ring record read is one event, so
// producers and consumers in different processes exchange whole events.
// The ring itself is created and removed only by create() and destroy();
// open() attaches to an existing ring, close() and the destructor only detach.
#pragma once

#include <memory>

#include "recordstream.h"
#include "ringbase.h"

class shmstream : public recordstream {
public:
    shmstream();
    ~shmstream() override;  // detaches; never removes the ring

    int open() override;   // attach to the existing ring of the key
    int close() override;  // detach
    int is_open() override;
    int getStreamType() override { return 2; }
    // Writes the finished event as one ring record (waiting for room unless the
    // ring overwrites); the event is not kept, whatever the outcome.
    int buflush() override;
    // The ring's message text.
    const char* getErrorMsg() override;
    // Takes the oldest ring record, waiting for one, growing the record buffer
    // to the record's size when needed: its length or a negative code.
    int receive() override;

    // Key from a file (see ringbase::setname) and the overwrite flag.
    int setname(const char* name, int overwrite);
    const char* getname() { return nullptr; }  // a ring has no name of its own
    int getmode() { return ring_->getmode(); }
    void setbuf(int size) { ring_->setsize(size); }
    void setkey(int key) { ring_->setkey(key); }
    int create() { return ring_->create(); }
    int destroy() { return ring_->destroy(); }
    ringbase& ring() { return *ring_; }

private:
    std::unique_ptr<ringbase> ring_;
};
