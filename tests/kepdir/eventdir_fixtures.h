// Small writers of the event directory's files and of the data files it points
// into, built from the byte layouts alone (no library code beyond the byte-order
// helpers), for fixtures and for comparing what the streams write.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "byte_order.h"
#include "temp_dir.h"

namespace eventdir_fixture {

// Bytes built from big-endian 32-bit words and raw bytes.
class Bytes {
public:
    Bytes& word(std::uint32_t w) {
        char b[4];
        kep::store_be32(b, w);
        bytes_.append(b, 4);
        return *this;
    }
    Bytes& words(std::initializer_list<std::uint32_t> ws) {
        for (auto w : ws) word(w);
        return *this;
    }
    Bytes& raw(const std::string& s) {
        bytes_ += s;
        return *this;
    }
    const std::string& str() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }

private:
    std::string bytes_;
};

// An index file: header blocks and five-word event records.
class Index {
public:
    Index& start() {
        b_.word(0);
        return *this;
    }
    Index& year(std::uint32_t v) { return item(0xA0000000u, v); }
    Index& exp(std::uint32_t v) { return item(0x90000000u, v); }
    Index& run(std::uint32_t v) { return item(0x88000000u, v); }
    Index& fileNo(std::uint32_t v) { return item(0x84000000u, v); }
    Index& item(std::uint32_t mask, std::uint32_t v) {
        b_.word(mask | v);
        return *this;
    }
    // A name item of payload length L (default: strlen + 1 rounded up to 4),
    // padded with zero bytes.
    Index& name(const std::string& n, std::uint32_t length = 0) {
        if (length == 0) length = static_cast<std::uint32_t>((n.size() + 1 + 3) & ~std::size_t{3});
        b_.word(0xC0000000u | length);
        std::string payload = n;
        payload.resize(length, '\0');
        b_.raw(payload);
        return *this;
    }
    // The usual block of a run: year, experiment, run and file number.
    Index& block(int year, int exp, int run, int fileNo) {
        return start().year(year).exp(exp).run(run).fileNo(fileNo);
    }
    Index& record(int event, int time, int evclass, int dst, int mini) {
        b_.words({static_cast<std::uint32_t>(event), static_cast<std::uint32_t>(time),
                  static_cast<std::uint32_t>(evclass), static_cast<std::uint32_t>(dst),
                  static_cast<std::uint32_t>(mini)});
        return *this;
    }
    Index& word(std::uint32_t w) {
        b_.word(w);
        return *this;
    }
    const std::string& str() const { return b_.str(); }

private:
    Bytes b_;
};

// The run catalogue: 8-byte entries (big-endian run, two-digit year byte,
// experiment byte, two unused bytes).
class Catalogue {
public:
    Catalogue& add(int run, int twoDigitYear, int exp) {
        b_.word(static_cast<std::uint32_t>(run));
        const char tail[4] = {static_cast<char>(twoDigitYear), static_cast<char>(exp), '\x55', '\x55'};
        b_.raw(std::string(tail, 4));
        return *this;
    }
    const std::string& str() const { return b_.str(); }

private:
    Bytes b_;
};

// A data file of events in the event object format, big-endian target: each
// event a header, one table "T1" of one row holding `value` with descriptor
// `format` ("I": one raw integer column, "2I": two), and the end object. The
// definition is written in the file's first event only, as a file stream does.
class EventFile {
public:
    explicit EventFile(std::string format = "I") : format_(std::move(format)) {}

    // Appends an event; returns its offset.
    int add(int run, int event, int exp, int time, int evclass, int type, int value) {
        const int offset = static_cast<int>(b_.size());
        Bytes ev;
        const int columns = format_ == "2I" ? 2 : 1;
        const bool define = definitionPos_ < 0;
        const std::uint32_t defPos = define ? static_cast<std::uint32_t>(offset + 36)
                                            : static_cast<std::uint32_t>(definitionPos_);
        std::string block = "T1";
        block += '\0';
        block += format_;
        block += '\0';
        block.resize((2 + format_.size() + 5) & ~std::size_t{3}, '\0');
        const std::uint32_t tableWords = static_cast<std::uint32_t>(2 * columns);  // code word + one row each
        const std::uint32_t length = 36 + (define ? 16 + static_cast<std::uint32_t>(block.size()) : 0) +
                                     20 + 4 * tableWords + 16;
        ev.words({length, 1, 1});
        ev.words({static_cast<std::uint32_t>(run), static_cast<std::uint32_t>(event), static_cast<std::uint32_t>(exp),
                  static_cast<std::uint32_t>(time), static_cast<std::uint32_t>(evclass),
                  static_cast<std::uint32_t>(type)});
        if (define) {
            ev.words({16 + static_cast<std::uint32_t>(block.size()), 2, defPos,
                      static_cast<std::uint32_t>(block.size())});
            ev.raw(block);
            definitionPos_ = static_cast<int>(defPos);
        }
        ev.words({20 + 4 * tableWords, 3, defPos, static_cast<std::uint32_t>(columns), 1});
        for (int c = 0; c < columns; ++c) ev.words({0, static_cast<std::uint32_t>(value + c)});
        ev.words({16, 4, static_cast<std::uint32_t>(run), static_cast<std::uint32_t>(event)});
        b_.raw(ev.str());
        return offset;
    }
    const std::string& str() const { return b_.str(); }

private:
    std::string format_;
    int definitionPos_ = -1;
    Bytes b_;
};

// Paths of the data tree below a root directory.
struct Tree {
    std::string root;

    std::string real() const { return root + "/REAL"; }
    std::string runDir(int yy, int exp, int run, const char* kind) const {
        char b[512];
        std::snprintf(b, sizeof b, "%s/REAL/%02d/exp%02d/%s/run%05d", root.c_str(), yy, exp, kind, run);
        return b;
    }
    std::string index(int yy, int exp, int run, const char* kind) const {
        char b[64];
        std::snprintf(b, sizeof b, "/run%05d.idx", run);
        return runDir(yy, exp, run, kind) + b;
    }
    std::string dataFile(int yy, int exp, int run, int fileNo, bool mini) const {
        char b[64];
        std::snprintf(b, sizeof b, "/run%05d_file%03d.%s", run, fileNo, mini ? "mini" : "dst");
        return runDir(yy, exp, run, mini ? "mini" : "dst") + b;
    }
    // Writes a file, making the directories above it.
    static void put(const std::string& path, const std::string& bytes) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        kep::test::write_file(path, bytes);
    }
};

}  // namespace eventdir_fixture
