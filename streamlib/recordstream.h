// The in-memory streams: a datastream whose bytes live in one growable memory
// record that holds one event at a time. Writing appends to the record;
// reading takes bytes out of it and, when it is used up, asks the derived
// class for the next record through receive().
//
// Because isInMemoryStreamType() answers 1, every event starts at record
// position 0 and carries the definitions of all its tables.
#pragma once

#include <memory>

#include "datastream.h"

class recordstream : public datastream {
public:
    recordstream();
    ~recordstream() override;

    int setpos(unsigned int position) override;  // 0, or -1 beyond the record
    unsigned int getpos() override;
    int isInMemoryStreamType() override { return 1; }
    // Up to n bytes of the current record (a short count: the record ended);
    // 0 for an empty record; receive's code when no record comes.
    int get(void* dst, int n) override;
    // Appends or overwrites at the position, growing the record as needed: n or -15.
    int put(const void* src, int n) override;

    // The stream's message text (the base's unless a derived medium has its own).
    virtual const char* getErrorMsg();
    // Brings the next record into the buffer: its length, or a negative code.
    virtual int receive() = 0;

protected:
    int holdsBytes(unsigned int from, unsigned int length) override;
    int discardEvent(unsigned int from, unsigned int to) override;

    char* buffer() { return buffer_.get(); }
    int capacity() const { return capacity_; }
    int length() const { return length_; }
    int position() const { return position_; }
    // Makes the first `length` bytes of the buffer the record to read, from its start.
    void setRecord(int length);
    // Empties the record, keeping the buffer for the next one.
    void emptyRecord() { setRecord(0); }
    // Replaces the buffer by one of exactly `size` bytes, contents not kept:
    // 0, or -15 with no buffer and an empty record.
    int replaceBuffer(int size);

private:
    std::unique_ptr<char[]> buffer_;
    int capacity_ = 0;
    int length_ = 0;
    int position_ = 0;
    // Where the last get() started before it had to receive a record, so that
    // a length checked from there is checked from the new record's start.
    bool receivedByLastGet_ = false;
    unsigned int positionBeforeReceive_ = 0;
};
