// Building the tube index of a 3000-record M16 database in a fresh directory,
// against read(2) of the same file with the names picked out by hand and the
// same index cache written; and evpmtinfo of one tube in a real interpreter,
// against the same lookups called directly and published into a second
// interpreter. Each pair is checked to have got the same result: the cache
// files byte for byte, every global variable of the two interpreters.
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

#include "bench_report.h"
#include "qa_test.h"
#include "qapmt.h"
#include "rich_hv.h"

// BM_Evpmtinfo calls this on the interpreter that gets the QA commands and aborts when it returns
// false; the second interpreter never gets it.
bool init_tcl_stubs(Tcl_Interp* interp);

namespace {

// The number of M16 records written to m16.db. It is also what the anchor of the index build
// reports as its tube count.
constexpr int kRecords = 3000;

// A scratch directory with the databases, normalisation and HV files.
struct Fixture {
    // Scratch directory made by mkdtemp under /tmp; every database, normalisation and HV file
    // lives directly in it.
    std::string dir;
    // Subdirectory that the benchmarks make the working directory, so the index caches land here
    // and not beside the databases.
    std::string work;
    Fixture() {
        char tmpl[] = "/tmp/kep-bench-pmtqa-XXXXXX";
        dir = mkdtemp(tmpl);
        work = dir + "/work";
        std::filesystem::create_directory(work);
        // One zeroed record, reused for every tube: each pass rewrites the same fields, so all
        // other bytes stay zero in every record.
        std::vector<char> rec(sizeof(memory_m16), 0);
        auto put_f = [&](std::size_t off, float v) { std::memcpy(&rec[off], &v, 4); };
        auto put_i = [&](std::size_t off, std::int32_t v) { std::memcpy(&rec[off], &v, 4); };
        std::FILE* f = std::fopen((dir + "/m16.db").c_str(), "wb");
        for (int k = 0; k < kRecords; ++k) {
            // The name "T%05d" takes 7 bytes with its NUL at offset 20. The 8 bytes copied to
            // offset 0 are that name plus zero padding; for k = 42 they are "T00042" followed by
            // two zero bytes.
            std::snprintf(&rec[20], 28, "T%05d", k);
            std::memcpy(&rec[0], &rec[20], 8);
            put_i(48, 1);
            put_i(56, 6);
            put_i(60, 1998);
            // Six sections of 2004 bytes from offset 220: a count of 25, then 25 floats of 1.0
            // (100 bytes), 25 floats of 600 to 1200 (100 bytes), and 25 by 18 floats (1800 bytes).
            // 4 + 100 + 100 + 1800 = 2004, so the sections abut.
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
        // The M4 databases are left empty, so every record the objects see is an M16 one.
        for (const char* empty : {"/m4.db", "/m4daq.db"}) std::fclose(std::fopen((dir + empty).c_str(), "wb"));
        std::filesystem::copy_file(dir + "/m16.db", dir + "/m16daq.db");
        // Four normalisation files, v1.m16 to v4.m16, each holding sixteen values of 1.0.
        for (int p = 1; p <= 4; ++p) {
            std::FILE* n = std::fopen((dir + "/v" + std::to_string(p) + ".m16").c_str(), "w");
            for (int c = 0; c < 16; ++c) std::fprintf(n, "1.0 ");
            std::fclose(n);
        }
        std::FILE* pm = std::fopen((dir + "/pm.dat").c_str(), "w");
        // Describes a single tube, T01234, which is the tube BM_Evpmtinfo looks up.
        std::fprintf(pm, "####\nfree\n\t  type  R5600-00-M16\n\t  serial_no\tT01234\n\t  position\t1\t6\t0\n");
        std::fclose(pm);
        std::FILE* mon = std::fopen((dir + "/monitor.db_all").c_str(), "w");
        std::fprintf(mon, "ri/hv/sm1/11 1450\n");
        std::fclose(mon);
        std::FILE* dis = std::fopen((dir + "/hv_dis.txt").c_str(), "w");
        std::fprintf(dis, "R\n3\t11\n");
        std::fclose(dis);
    }
    // The fixture is a function-local static, so this runs at program exit and removes the whole
    // scratch tree.
    ~Fixture() { std::filesystem::remove_all(dir); }
};

// Both benchmarks share one fixture, built on the first call.
Fixture& fixture() {
    static Fixture f;
    return f;
}

// Standard output to /dev/null while the objects print their lines.
struct Quiet {
    int saved;
    // Flushing before the redirect sends already-buffered output to the real stdout, not to
    // /dev/null. The destructor flushes again before restoring descriptor 1.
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

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "bench_pmtqa: %s\n", what.c_str());
    std::abort();
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::string& path) {
    std::string bytes;
    int fd = open(path.c_str(), O_RDONLY);
    char buf[1 << 16];
    for (ssize_t n; fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<std::size_t>(n));
    if (fd >= 0) close(fd);
    return bytes;
}

// The anchor of the index build: the M16 database read with read(2) in 64 KiB
// blocks, each record's name cut to the index's 8 bytes, and the cache image
// (three counts, then name and type per entry, zero-filled) written out.
void plain_index(const std::string& db, const std::string& cache) {
    // Fixed-size image: 12 header bytes, then 12 bytes per entry for the full capacity. The
    // written cache therefore has the same length whatever n is.
    std::vector<char> image(12 + 12 * kQaIndexCapacity, 0);
    std::vector<char> block(1 << 16);
    // Holds the tail of a record split across two 64 KiB blocks, because the record size need not
    // divide 65536.
    std::string carry;
    std::int32_t n = 0;
    const int fd = open(db.c_str(), O_RDONLY);
    for (ssize_t got; (got = read(fd, block.data(), block.size())) > 0;) {
        carry.append(block.data(), static_cast<std::size_t>(got));
        std::size_t at = 0;
        // Takes whole records only while one is buffered and the capacity is not reached. Records
        // past the capacity are read but never indexed.
        for (; carry.size() - at >= sizeof(memory_m16) && n < kQaIndexCapacity; at += sizeof(memory_m16), ++n) {
            const char* name = carry.data() + at + offsetof(memory_m16, name);
            char* entry = image.data() + 12 + 12 * n;
            // Copies at most 7 bytes, stopping at the NUL, so the eighth byte of each entry stays
            // zero. For "T00042" this copies 6 bytes.
            std::memcpy(entry, name, strnlen(name, std::min<std::size_t>(7, sizeof(memory_m16::name))));
            // Every entry is typed 16, because only the M16 database is read.
            const std::int32_t type = 16;
            std::memcpy(entry + 8, &type, 4);
        }
        carry.erase(0, at);
    }
    close(fd);
    // The M16 count is written twice, as tubes and as M16 records, because the empty M4 file
    // contributes nothing.
    const std::int32_t counts[3] = {n, 0, n};  // tubes, M4 records, M16 records
    std::memcpy(image.data(), counts, sizeof counts);
    const int out = open(cache.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || write(out, image.data(), image.size()) != static_cast<ssize_t>(image.size())) fail("cannot write " + cache);
    close(out);
}

void BM_IndexBuild(benchmark::State& state) {
    Fixture& f = fixture();
    // The system side's cache is expected as pmtid1.db in the working directory. For that reason
    // the working directory moves to work and is restored after the loop.
    const std::string cache = f.work + "/pmtid1.db", plain_cache = f.work + "/plain-pmtid1.db";
    std::string cwd = std::filesystem::current_path();
    std::filesystem::current_path(f.work);
    std::vector<double> ratios;
    for (auto _ : state) {
        Quiet quiet;
        ratios = kep::bench::alternate(
            7,
            [&] {
                unlink(cache.c_str());  // a fresh directory: no cache to take the index from
                Qa_pmt qa((f.dir + "/m4.db").c_str(), (f.dir + "/m16.db").c_str(), f.dir.c_str(), 1);
                return qa.n_pmts;
            },
            [&] {
                plain_index(f.dir + "/m16.db", plain_cache);
                return kRecords;
            });
        // Compares the caches left by the last repetition of each side.
        if (read_file(cache) != read_file(plain_cache)) fail("the index caches differ");
    }
    std::filesystem::current_path(cwd);
    kep::bench::report("QA tube index build, 3000 M16 records", "read(2) 64 KiB + names picked out + cache written",
                       ratios, "measured");
    state.counters["ratio"] = kep::bench::spread_of(ratios).median;
}
BENCHMARK(BM_IndexBuild)->Iterations(1)->Unit(benchmark::kMillisecond);

// Every global variable of an interpreter, arrays element by element, sorted.
std::string globals_of(Tcl_Interp* interp) {
    // Skips the script's own variables and ones the interpreter sets up itself. What remains is
    // sorted, with arrays expanded element by element, so the dumps of two interpreters compare as
    // plain strings.
    const char* dump =
        "set _out {}\n"
        "foreach _v [lsort [info globals]] {\n"
        "  if {$_v in {_out _v _e env tcl_platform auto_path tcl_interactive errorInfo errorCode tcl_patchLevel "
        "tcl_version tcl_library tcl_pkgPath auto_index}} continue\n"
        "  if {[array exists ::$_v]} {\n"
        "    foreach _e [lsort [array names ::$_v]] { lappend _out $_v\\($_e\\)=[set ::${_v}($_e)] }\n"
        "  } else { lappend _out $_v=[set ::$_v] }\n"
        "}\n"
        "set _out";
    if (Tcl_Eval(interp, dump) != TCL_OK) fail(Tcl_GetStringResult(interp));
    return Tcl_GetStringResult(interp);
}

void BM_Evpmtinfo(benchmark::State& state) {
    constexpr int kCalls = 200;
    constexpr const char* kTube = "T01234";
    Fixture& f = fixture();
    std::string cwd = std::filesystem::current_path();
    std::filesystem::current_path(f.work);
    Tcl_Interp* interp = Tcl_CreateInterp();
    // A bare interpreter with no commands registered; the anchor only publishes variables into it.
    Tcl_Interp* plain = Tcl_CreateInterp();
    if (!init_tcl_stubs(interp)) fail("no Tcl stubs");
    register_qa_commands(interp);
    const std::string setup = "set qapmt_dir {" + f.dir + "}\nset config_dir {" + f.dir + "}\nevpmtinit\n";
    std::vector<double> ratios;
    // Standard error is saved here and restored only after the comparison, so messages from setup
    // and the timed calls are discarded.
    int saved_err = dup(2);
    {
        Quiet quiet;
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);  // "settclvar:" lines
        close(null);
        if (Tcl_Eval(interp, setup.c_str()) != TCL_OK) fail(Tcl_GetStringResult(interp));
        // The anchor's own objects over the same files, as evpmtinit makes them.
        QATcl qa((f.dir + "/m4.db").c_str(), (f.dir + "/m16.db").c_str(), f.dir.c_str(), 1);
        QATcl qadaq((f.dir + "/m4daq.db").c_str(), (f.dir + "/m16daq.db").c_str(), f.dir.c_str(), 0);
        RichPM hv((f.dir + "/pm.dat").c_str(), (f.dir + "/monitor.db_all").c_str(), (f.dir + "/hv_dis.txt").c_str());
        const std::string command = std::string("evpmtinfo ") + kTube;
        for (auto _ : state) {
            ratios = kep::bench::alternate(
                7,
                [&] {
                    int rc = TCL_OK;
                    // Because TCL_OK is 0, OR-ing the codes yields TCL_OK only when all 200 calls
                    // succeeded, matching what the anchor returns.
                    for (int i = 0; i < kCalls; ++i) rc |= Tcl_Eval(interp, command.c_str());
                    return rc;
                },
                [&] {
                    for (int i = 0; i < kCalls; ++i) {
                        char text[32];
                        std::snprintf(text, sizeof text, "%4d", qa.Get(kTube));
                        qadaq.Get(kTube);
                        hv.hv(kTube);
                        hv.hvChannel(kTube);
                        Tcl_SetVar(plain, "pmtid", text, TCL_GLOBAL_ONLY);
                        qa.SetTclVar(plain);
                        qadaq.SetTclVar(plain);
                        hv.SetTclVar(plain);
                    }
                    return TCL_OK;
                });
        }
        // The two setup variables exist only in the system interpreter, so they are removed before
        // the globals are compared.
        Tcl_Eval(interp, "unset qapmt_dir config_dir");
        const std::string got = globals_of(interp), want = globals_of(plain);
        Tcl_Eval(interp, "evpmtclose");
        dup2(saved_err, 2);
        close(saved_err);
        if (got != want) fail("evpmtinfo and the direct calls published different variables:\n" + got + "\n" + want);
        // Guards against both sides agreeing only because neither published anything.
        if (got.find("pmtsn=") == std::string::npos) fail("nothing published: " + got);
    }
    Tcl_DeleteInterp(plain);
    Tcl_DeleteInterp(interp);
    std::filesystem::current_path(cwd);
    kep::bench::report("evpmtinfo of one tube", "the same lookups called directly, published by the same code",
                       ratios, "measured");
    state.counters["ratio"] = kep::bench::spread_of(ratios).median;
}
BENCHMARK(BM_Evpmtinfo)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
