// Building the tube index of a 3000-record M16 database in a fresh directory,
// against reading the same file with read(2); and evpmtinfo of one tube in a
// real interpreter.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <tcl.h>
#include <unistd.h>
#include <vector>

#include "qapmt.h"

namespace {

constexpr int kRecords = 3000;

// A scratch directory with the databases, normalisation and HV files.
struct Fixture {
    std::string dir;
    std::string work;
    Fixture() {
        char tmpl[] = "/tmp/kep-bench-pmtqa-XXXXXX";
        dir = mkdtemp(tmpl);
        work = dir + "/work";
        std::filesystem::create_directory(work);
        std::vector<char> rec(sizeof(memory_m16), 0);
        auto put_f = [&](std::size_t off, float v) { std::memcpy(&rec[off], &v, 4); };
        auto put_i = [&](std::size_t off, std::int32_t v) { std::memcpy(&rec[off], &v, 4); };
        std::FILE* f = std::fopen((dir + "/m16.db").c_str(), "wb");
        for (int k = 0; k < kRecords; ++k) {
            std::snprintf(&rec[20], 28, "T%05d", k);
            std::memcpy(&rec[0], &rec[20], 8);
            put_i(48, 1);
            put_i(56, 6);
            put_i(60, 1998);
            for (std::size_t s = 0; s < 6; ++s) {
                std::size_t at = 220 + s * 2004;
                put_i(at, 25);
                for (int i = 0; i < 25; ++i) {
                    put_f(at + 4 + 4 * i, 1.0f);
                    put_f(at + 104 + 4 * i, 600.0f + 25.0f * i);
                    for (int c = 0; c < 18; ++c) put_f(at + 204 + 4 * (i * 18 + c), 40.0f * i + c);
                }
            }
            std::fwrite(rec.data(), rec.size(), 1, f);
        }
        std::fclose(f);
        for (const char* empty : {"/m4.db", "/m4daq.db"}) std::fclose(std::fopen((dir + empty).c_str(), "wb"));
        std::filesystem::copy_file(dir + "/m16.db", dir + "/m16daq.db");
        for (int p = 1; p <= 4; ++p) {
            std::FILE* n = std::fopen((dir + "/v" + std::to_string(p) + ".m16").c_str(), "w");
            for (int c = 0; c < 16; ++c) std::fprintf(n, "1.0 ");
            std::fclose(n);
        }
        std::FILE* pm = std::fopen((dir + "/pm.dat").c_str(), "w");
        std::fprintf(pm, "####\nfree\n\t  type  R5600-00-M16\n\t  serial_no\tT01234\n\t  position\t1\t6\t0\n");
        std::fclose(pm);
        std::FILE* mon = std::fopen((dir + "/monitor.db_all").c_str(), "w");
        std::fprintf(mon, "ri/hv/sm1/11 1450\n");
        std::fclose(mon);
        std::FILE* dis = std::fopen((dir + "/hv_dis.txt").c_str(), "w");
        std::fprintf(dis, "R\n3\t11\n");
        std::fclose(dis);
    }
    ~Fixture() { std::filesystem::remove_all(dir); }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// Standard output to /dev/null while the objects print their lines.
struct Quiet {
    int saved;
    Quiet() {
        std::fflush(stdout);
        saved = dup(1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~Quiet() {
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }
};

void BM_ReadAnchor(benchmark::State& state) {
    const std::string path = fixture().dir + "/m16.db";
    std::vector<char> buf(1 << 16);
    for (auto _ : state) {
        int fd = open(path.c_str(), O_RDONLY);
        ssize_t n;
        std::size_t total = 0;
        while ((n = read(fd, buf.data(), buf.size())) > 0) total += static_cast<std::size_t>(n);
        close(fd);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kRecords) * sizeof(memory_m16));
}
BENCHMARK(BM_ReadAnchor)->Unit(benchmark::kMillisecond);

void BM_IndexBuild(benchmark::State& state) {
    Fixture& f = fixture();
    const std::string cache = f.work + "/pmtid1.db";
    std::string cwd = std::filesystem::current_path();
    std::filesystem::current_path(f.work);
    {
        Quiet quiet;
        for (auto _ : state) {
            unlink(cache.c_str());  // a fresh directory: no cache to take the index from
            Qa_pmt qa((f.dir + "/m4.db").c_str(), (f.dir + "/m16.db").c_str(), f.dir.c_str(), 1);
            benchmark::DoNotOptimize(qa.n_pmts);
        }
    }
    std::filesystem::current_path(cwd);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kRecords) * sizeof(memory_m16));
}
BENCHMARK(BM_IndexBuild)->Unit(benchmark::kMillisecond);

void BM_Evpmtinfo(benchmark::State& state) {
    Fixture& f = fixture();
    std::string cwd = std::filesystem::current_path();
    std::filesystem::current_path(f.work);
    Tcl_Interp* interp = Tcl_CreateInterp();
    std::string setup = "load " PMTQA_TESTPKG " Pmtqatest\nset qapmt_dir {" + f.dir + "}\nset config_dir {" + f.dir +
                        "}\nevpmtinit\nproc info1 {} { evpmtinfo T01234 }\n";
    int saved_err = dup(2);
    {
        Quiet quiet;
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);  // "settclvar:" lines
        close(null);
        if (Tcl_Eval(interp, setup.c_str()) != TCL_OK) state.SkipWithError(Tcl_GetStringResult(interp));
        for (auto _ : state) {
            if (Tcl_Eval(interp, "info1") != TCL_OK) state.SkipWithError("evpmtinfo failed");
        }
        Tcl_Eval(interp, "evpmtclose");
        dup2(saved_err, 2);
        close(saved_err);
    }
    Tcl_DeleteInterp(interp);
    std::filesystem::current_path(cwd);
}
BENCHMARK(BM_Evpmtinfo)->Unit(benchmark::kMicrosecond);

}  // namespace
