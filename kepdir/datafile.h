// The event directory's data stream: a file stream over a DST or mini data
// file that tells the reason of its last call's failure apart from the
// messages its earlier calls left (a stream keeps its message until it fails
// again, and it has two: the event format's and the file's).
#pragma once

#include <cstdio>
#include <cstring>

#include "filestream.h"

class DataFile : public filestream {
public:
    // Before a call: the format message is wiped and the file message noted.
    void beginCall() {
        setError("%s", "");
        std::snprintf(fileBefore_, sizeof fileBefore_, "%s", filestream::getErrorMsg());
    }
    // After a call that failed: the format message it left, else the file
    // message when the call changed it, else "" (the call gave no reason).
    const char* failure() {
        const char* format = datastream::getErrorMsg();
        if (format[0] != '\0') return format;
        const char* file = filestream::getErrorMsg();
        return std::strcmp(file, fileBefore_) != 0 ? file : "";
    }

private:
    char fileBefore_[kMessageSize] = {};
};
