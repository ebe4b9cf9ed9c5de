// Index files with a byte the disk cannot read, and what a reader should get
// from them.
//
// BadBytes fails every block read of a chosen file that covers its bad byte
// with EIO, as a disk fails a request that covers a bad sector; reads of the
// bytes before it (or after it) go through. It can also record the reads of a
// file, so that a test finds the edges of the reader's requests. tagEnds
// parses an index's bytes on its own (no library code) into the events of its
// complete tags and where each tag ends.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "filecall_faults.h"

namespace eventdir_fixture {

class BadBytes : public kep::filecalls::Hook {
public:
    struct Read {
        std::uint64_t at;
        std::size_t bytes;
    };

    // The file's reads fail from byte `bad` on; a negative byte: none fail,
    // the reads are only recorded.
    void add(const std::string& path, std::int64_t bad) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) files_[st.st_ino] = bad;
    }
    // The reads of the files added so far, in order.
    const std::vector<Read>& reads() const { return reads_; }

    int onCall(kep::filecalls::Call, std::size_t&) override { return 0; }
    int onRead(int fd, off_t at, std::size_t& bytes) override {
        struct stat st {};
        if (::fstat(fd, &st) != 0) return 0;
        const auto file = files_.find(st.st_ino);
        if (file == files_.end()) return 0;
        reads_.push_back({static_cast<std::uint64_t>(at), bytes});
        const std::int64_t bad = file->second;
        const bool covers = bad >= 0 && bad >= at && bad < at + static_cast<std::int64_t>(bytes);
        return covers ? EIO : 0;
    }

private:
    std::map<ino_t, std::int64_t> files_;
    std::vector<Read> reads_;
};

// A complete tag of an index: its event number and the byte after it.
struct TagEnd {
    int event;
    std::size_t end;
};

// The complete tags of an index, parsed from its words: 0 starts a header
// block, a word with bit 31 set is an item (a name item carries its length in
// bits 0-25 and that many bytes after it), any other word starts a five-word
// record.
inline std::vector<TagEnd> tagEnds(const std::string& bytes) {
    auto word = [&](std::size_t at) {
        const auto* b = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
        return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
    };
    std::vector<TagEnd> tags;
    std::size_t at = 0;
    while (at + 4 <= bytes.size()) {
        const std::uint32_t w = word(at);
        if (w == 0) {
            at += 4;
        } else if (w & 0x80000000u) {
            at += 4 + ((w & 0x40000000u) ? (w & 0x03FFFFFFu) : 0);
        } else {
            if (at + 20 > bytes.size()) break;
            tags.push_back({static_cast<int>(w), at + 20});
            at += 20;
        }
    }
    return tags;
}

// The events of the tags that end at or before byte `bad`.
inline std::vector<int> eventsBefore(const std::vector<TagEnd>& tags, std::size_t bad) {
    std::vector<int> events;
    for (const TagEnd& t : tags) {
        if (t.end <= bad) events.push_back(t.event);
    }
    return events;
}

}  // namespace eventdir_fixture
