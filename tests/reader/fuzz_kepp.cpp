// Raw event files of any content: decoding, positioning and reducing must stay
// inside the caller's slots and the reader's buffers and always come to an end.
// The first input byte chooses the kind of file (bare records or ".daq").
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "kepp.h"

namespace {

struct Files {
    std::string dir;
    std::string raw;
    std::string daq;
    std::FILE* sink;
    Files() {
        char pattern[] = "/tmp/kep-fuzz-kepp-XXXXXX";
        dir = mkdtemp(pattern) ? pattern : "/tmp";
        raw = dir + "/input.raw";
        daq = dir + "/input.daq";
        sink = std::fopen("/dev/null", "w");
        is_little_endian();
    }
    ~Files() {
        close_data_file();
        unlink(raw.c_str());
        unlink(daq.c_str());
        rmdir(dir.c_str());
    }
};

void write_all(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Files files;
    if (size == 0) return 0;
    const std::string& path = (data[0] & 1) ? files.daq : files.raw;
    write_all(path, data + 1, size - 1);
    if (open_data_file(path.c_str()) != 0) return 0;

    static fedrec recs[4];  // exactly the capacity given: a write past it is caught
    // Every event read takes at least one byte of the file, so the loops end.
    int events = 0;
    while (get_nextev(recs, 4, 0x400, 0) > 0 && events < 100000) ++events;
    for (int i = 0; i < 8; ++i) get_nextev(recs, 4, 0x500, 0);

    const int last = goto_event(0);
    if (goto_event(last + 1) != last + 1 && last >= 0) std::abort();
    goto_event(1);
    if (reopen_data_file() == 0) {
        int written = 0;
        while (dump_cmp(files.sink, 0x400) == 1 && written < 100000) ++written;
        reclose_data_file();
    }
    close_data_file();
    return 0;
}
