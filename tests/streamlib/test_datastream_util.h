// Helpers shared by the stream tests: expected bytes written word by word, a
// memory-record stream standing in for the in-memory media, and a small tmpfs.
#pragma once

#include "datastream.h"
#include "filestream.h"
#include "temp_dir.h"

#include <sys/mount.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace streamtest {

// Expected stream bytes built from literal words: be() always big-endian, t() in
// the target order of the stream under test.
class Bytes {
public:
    explicit Bytes(bool targetLittle) : little_(targetLittle) {}
    Bytes& be(std::uint32_t w) {
        for (int s = 24; s >= 0; s -= 8) s_.push_back(static_cast<char>(w >> s));
        return *this;
    }
    Bytes& le(std::uint32_t w) {
        for (int s = 0; s <= 24; s += 8) s_.push_back(static_cast<char>(w >> s));
        return *this;
    }
    Bytes& t(std::uint32_t w) { return little_ ? le(w) : be(w); }
    Bytes& raw(const char* bytes, std::size_t n) {
        s_.append(bytes, n);
        return *this;
    }
    const std::string& str() const { return s_; }

private:
    bool little_;
    std::string s_;
};

// Hex dump for readable failure messages.
inline std::string hex(const std::string& s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (i && i % 4 == 0) out += (i % 32 == 0) ? '\n' : ' ';
        out += digits[static_cast<unsigned char>(s[i]) >> 4];
        out += digits[static_cast<unsigned char>(s[i]) & 15];
    }
    return out;
}

// A stream of memory records, one event per record, the way the in-memory media
// behave: a finished event is published as one record; reading takes the queued
// records one after another and hands out short counts at a record's end.
class RecordStream : public datastream {
public:
    std::vector<unsigned char> rec;            // current record
    std::uint32_t pos = 0;
    std::vector<std::string> published;        // finished events
    std::deque<std::string> incoming;          // records to read
    bool opened = true;

    int open() override { opened = true; return 0; }
    int close() override { opened = false; return 0; }
    int is_open() override { return opened ? 1 : 0; }
    int setpos(unsigned int p) override {
        if (p > rec.size()) return KEP_FAILURE;
        pos = p;
        return 0;
    }
    unsigned int getpos() override { return pos; }
    int getStreamType() override { return 99; }
    int isInMemoryStreamType() override { return 1; }
    int get(void* buffer, int n) override {
        if (pos >= rec.size()) {
            if (incoming.empty()) return KEP_END_OF_DATA;
            rec.assign(incoming.front().begin(), incoming.front().end());
            incoming.pop_front();
            pos = 0;
        }
        int k = std::min<int>(n, static_cast<int>(rec.size() - pos));
        std::memcpy(buffer, rec.data() + pos, static_cast<std::size_t>(k));
        pos += static_cast<std::uint32_t>(k);
        return k;
    }
    int put(const void* buffer, int n) override {
        if (pos + static_cast<std::size_t>(n) > rec.size()) rec.resize(pos + static_cast<std::size_t>(n));
        std::memcpy(rec.data() + pos, buffer, static_cast<std::size_t>(n));
        pos += static_cast<std::uint32_t>(n);
        return n;
    }
    int buflush() override {
        published.emplace_back(rec.begin(), rec.end());
        rec.clear();
        pos = 0;
        return 0;
    }
};

// A tmpfs of the given size mounted on a private directory for the life of the
// object. ok() is false where the process may not mount (then tests skip).
class Tmpfs {
public:
    explicit Tmpfs(const std::string& size) {
        std::string opts = "size=" + size + ",mode=0755";
        ok_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, opts.c_str()) == 0;
    }
    ~Tmpfs() {
        if (ok_) ::umount2(dir_.path().c_str(), MNT_DETACH);
    }
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;
    bool ok() const { return ok_; }
    std::string file(const std::string& name) const { return dir_.file(name); }
    const std::string& path() const { return dir_.path(); }

private:
    kep::test::TempDir dir_;
    bool ok_ = false;
};

#define SKIP_WITHOUT_TMPFS(fs)                                                             \
    do {                                                                                   \
        if (!(fs).ok()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root): skipped"; \
    } while (0)

// Opens a file stream on `path` in `mode` with a buffer of `bufsize` bytes: 0 or
// the first code of setname, setbuf or open.
inline int openFile(filestream& s, const std::string& path, int mode, int bufsize = filestream::kDefaultBufferSize) {
    if (int rc = s.setname(path.c_str(), mode); rc < 0) return rc;
    if (int rc = s.setbuf(bufsize); rc < 0) return rc;
    return s.open();
}

}  // namespace streamtest
