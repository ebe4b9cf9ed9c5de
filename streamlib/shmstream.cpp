#include "shmstream.h"

shmstream::shmstream() : ring_(std::make_unique<ringbase>()) {}

shmstream::~shmstream() { ring_->close(); }

int shmstream::open() { return ring_->open(); }

// An event left unfinished is dropped, so the stream can write again when reopened.
int shmstream::close() {
    dropUnfinishedEvent();
    return ring_->close();
}

int shmstream::is_open() { return ring_->is_open(); }

int shmstream::setname(const char* name, int overwrite) { return ring_->setname(name, overwrite); }

const char* shmstream::getErrorMsg() { return ring_->getErrorMsg(); }

// The event ends where the writer stands: the base moves back to the end of
// the event before handing it over, so bytes of an earlier, longer record
// read into the same buffer never go out with it.
int shmstream::buflush() {
    const int rc = ring_->write(buffer(), position());
    emptyRecord();
    return rc;
}

int shmstream::receive() {
    for (;;) {
        int len = capacity();
        int rc = ring_->read(buffer(), len);
        if (rc == KEP_BUFFER_OVERFLOW) {
            // len is the record's size: make room for exactly that and read again.
            if ((rc = replaceBuffer(len)) < 0) return rc;
            continue;
        }
        if (rc < 0) return rc;
        setRecord(len);
        return len;
    }
}
