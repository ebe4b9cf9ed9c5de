// Sample files of the file benchmarks: written once by tools/make_sample and
// kept between runs, then read whole as the plain baseline.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kep::bench {

// read(2) of the whole file in 1 MiB blocks; the bytes read.
inline std::uint64_t read_whole(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return 0;
    std::vector<char> block(1 << 20);
    std::uint64_t total = 0;
    for (ssize_t got; (got = read(fd, block.data(), block.size())) > 0;) total += static_cast<std::uint64_t>(got);
    close(fd);
    return total;
}

struct SampleFile {
    std::string path;
    std::uint64_t bytes = 0;
};

// <KEP_BENCH_DIR or /tmp>/<stem><size>mib.raw, of KEP_BENCH_MIB MiB (1024 by
// default), written by `make_sample <path> <options> --size <size>` when it is
// missing or shorter, then read whole, which also brings it into the page cache.
inline SampleFile sample_file(const char* make_sample, const std::string& stem, const std::string& options) {
    SampleFile made;
    const char* dir = std::getenv("KEP_BENCH_DIR");
    const char* mib_text = std::getenv("KEP_BENCH_MIB");
    const int mib = mib_text != nullptr ? std::atoi(mib_text) : 1024;
    made.path = std::string(dir != nullptr ? dir : "/tmp") + "/" + stem + std::to_string(mib) + "mib.raw";
    struct stat st;
    if (stat(made.path.c_str(), &st) != 0 ||
        static_cast<std::uint64_t>(st.st_size) < (static_cast<std::uint64_t>(mib) << 20)) {
        std::string cmd = std::string(make_sample) + " " + made.path + " " + options + " --size " + std::to_string(mib);
        if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "cannot write %s\n", made.path.c_str());
    }
    made.bytes = read_whole(made.path);
    return made;
}

}  // namespace kep::bench
