// Walking the event directory through PublicED (tags only, event type 2)
// against read(2) of the same index files and a tight big-endian parse that
// decodes the same tags.
//
//   bench_publiced [--benchmark_filter=...]
//
// Two data trees are written once into a temporary root and read from the page
// cache: 1000 runs of 2000 tags (40 MB of index), 200 runs of 2000 tags, and a
// catalogue of runs 1 and 99999000 only. Every walk and its
// anchor fold the tags they get (run, event, experiment, time, class and the
// type word, in order) into a digest that must agree, and once a side-by-side
// comparison of every decoded tag is made. The ratios (walk time over anchor
// time, per tag visited) are printed through bench_report.h after the
// Google Benchmark figures.
#include "PublicED.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench_report.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRuns = 1000;
constexpr int kSmallRuns = 200;
constexpr int kTags = 2000;
constexpr int kFarRun = 99999000;
constexpr int kRepetitions = 7;

void putWord(std::string& out, std::uint32_t w) {
    const char b[4] = {static_cast<char>(w >> 24), static_cast<char>(w >> 16), static_cast<char>(w >> 8),
                       static_cast<char>(w)};
    out.append(b, 4);
}

void writeFile(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string indexPath(const std::string& real, int run) {
    char b[512];
    std::snprintf(b, sizeof b, "%s/99/exp05/mini/run%05d/run%05d.idx", real.c_str(), run, run);
    return b;
}

// A run's index as the logger writes it: one header block, then the tags;
// every third event has a mini copy, classes vary.
std::string indexBytes(int run, int tags) {
    std::string out;
    putWord(out, 0);
    putWord(out, 0xA0000000u | 1999);
    putWord(out, 0x90000000u | 5);
    putWord(out, 0x88000000u | (static_cast<std::uint32_t>(run) & 0x03FFFFFFu));
    putWord(out, 0x84000000u | 1);
    for (int e = 1; e <= tags; ++e) {
        const auto u = static_cast<std::uint32_t>(e);
        for (std::uint32_t w : {u, 920462400u + u, 1u + u % 5, u * 100, e % 3 == 0 ? u * 40 : 0xFFFFFFFFu}) {
            putWord(out, w);
        }
    }
    return out;
}

std::string catalogueEntry(int run) {
    std::string entry;
    putWord(entry, static_cast<std::uint32_t>(run));
    return entry + std::string("\x63\x05\0\0", 4);
}

struct Directory {
    std::string base;
    std::string root;       // runs 1..kRuns
    std::string smallRoot;  // runs 1..kSmallRuns
    std::string farRoot;    // runs 1 and kFarRun
    std::vector<std::string> indexFiles;       // of root, in run order
    std::vector<std::string> smallIndexFiles;  // of smallRoot

    Directory() {
        char pattern[] = "/tmp/kep-bench-ped-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (!made) std::abort();
        base = made;
        root = base + "/full";
        smallRoot = base + "/small";
        farRoot = base + "/far";
        indexFiles = writeTree(root, kRuns, [](int i) { return i; });
        smallIndexFiles = writeTree(smallRoot, kSmallRuns, [](int i) { return i; });
        writeTree(farRoot, 2, [](int i) { return i == 1 ? 1 : kFarRun; });
    }
    // A tree of `runs` runs numbered run(1), run(2), ...: their index files.
    template <class RunNumber>
    static std::vector<std::string> writeTree(const std::string& treeRoot, int runs, RunNumber run) {
        std::vector<std::string> files;
        std::string catalogue;
        for (int i = 1; i <= runs; ++i) {
            catalogue += catalogueEntry(run(i));
            files.push_back(indexPath(treeRoot + "/REAL", run(i)));
            writeFile(files.back(), indexBytes(run(i), kTags));
        }
        writeFile(treeRoot + "/REAL/.RunCatalog", catalogue);
        return files;
    }
    ~Directory() {
        std::error_code ec;
        fs::remove_all(base, ec);
    }
};

Directory& directory() {
    static Directory d;
    return d;
}

// What a walk hands out for one tag.
struct Tag {
    int run, event, exp, time, evclass, type;
    bool operator==(const Tag&) const = default;
};

// Order-sensitive fold of the tags: cheap enough to leave the walks' cost
// visible, and it changes with any tag's value or place.
struct Digest {
    std::uint64_t count = 0, sum = 0, weighted = 0;
    void add(const Tag& t) {
        const std::uint64_t v = (std::uint64_t(std::uint32_t(t.run)) << 32 | std::uint32_t(t.event)) ^
                                (std::uint64_t(std::uint32_t(t.time)) << 16) ^
                                (std::uint64_t(std::uint32_t(t.evclass)) << 40) ^
                                (std::uint64_t(std::uint32_t(t.exp)) << 48) ^ (std::uint64_t(t.type) << 60);
        ++count;
        sum += v;
        weighted += v * count;
    }
    bool operator==(const Digest&) const = default;
};

struct TagList {
    std::vector<Tag> tags;
    void add(const Tag& t) { tags.push_back(t); }
};

std::uint32_t be(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The anchor: read(2) of each index file whole, then a parse that follows the
// header blocks and decodes every record as a tags-only walk reports it.
// `keep` is the selection by hand (nullptr: every tag).
template <class Sink>
void rawWalk(const std::vector<std::string>& files, Sink& sink, bool (*keep)(const Tag&) = nullptr) {
    static std::vector<unsigned char> buffer(1 << 20);
    int run = 0, exp = 0, type = 0;
    for (const auto& file : files) {
        const int fd = ::open(file.c_str(), O_RDONLY);
        if (fd < 0) std::abort();
        std::size_t size = 0;
        for (ssize_t n; (n = ::read(fd, buffer.data() + size, buffer.size() - size)) > 0;) size += n;
        ::close(fd);
        const unsigned char* p = buffer.data();
        std::size_t pos = 0;
        while (pos + 4 <= size) {
            std::uint32_t w = be(p + pos);
            if (w == 0) {
                for (pos += 4; pos + 4 <= size && ((w = be(p + pos)) == 0 || (w & 0x80000000u)); pos += 4) {
                    if ((w & 0x7C000000u) == 0x08000000u) run = static_cast<int>(w & 0x03FFFFFFu);
                    if ((w & 0x7C000000u) == 0x10000000u) exp = static_cast<int>(w & 0x03FFFFFFu);
                    if (w & 0x40000000u) pos += w & 0x03FFFFFFu;
                }
            }
            if (pos + 20 > size) break;
            if (be(p + pos + 12) != 0xFFFFFFFFu) type = 0;
            if (be(p + pos + 16) != 0xFFFFFFFFu) type = 1;
            const Tag tag{run, static_cast<int>(be(p + pos)), exp, static_cast<int>(be(p + pos + 4)),
                          static_cast<int>(be(p + pos + 8)), type};
            if (!keep || keep(tag)) sink.add(tag);
            pos += 20;
        }
    }
}

// The system: a tags-only walk through the public event directory.
template <class Sink>
void pedWalk(const std::string& root, const char* selection, Sink& sink) {
    ::setenv("QV_ROOT_PATH", root.c_str(), 1);
    PublicED ped;
    ped.SetEventType(TagEvent);
    if (selection) {
        ped.select(selection);
    } else {
        ped.setYER(1999, 5, 1);
    }
    if (ped.open() != 0) {
        std::fprintf(stderr, "open: %s\n", ped.getErrorMsg());
        std::abort();
    }
    EventHdr hdr{};
    int rc;
    while ((rc = ped.getevt(hdr)) == 0) sink.add(Tag{hdr.run, hdr.event, hdr.exp, hdr.time, hdr.evclass, hdr.type});
    if (rc != -2) {
        std::fprintf(stderr, "getevt: %d %s\n", rc, ped.getErrorMsg());
        std::abort();
    }
}

bool classThreeOfPositiveEvent(const Tag& t) { return (t.evclass & 4) != 0 && t.event > 0; }

// One path of the comparison: the walk, and the anchor doing the same work.
struct Path {
    const char* name;
    const char* anchor;
    const char* aim;
    std::function<void(Digest&)> system;
    std::function<void(Digest&)> reference;
    std::function<void(TagList&)> systemTags;
    std::function<void(TagList&)> referenceTags;
};

std::vector<Path> paths() {
    const Directory& d = directory();
    auto raw = [](std::vector<std::string> files, bool (*keep)(const Tag&)) {
        return [files, keep](auto& sink) { rawWalk(files, sink, keep); };
    };
    auto walk = [](std::string root, const char* selection) {
        return [root, selection](auto& sink) { pedWalk(root, selection, sink); };
    };
    const auto all = d.indexFiles;
    const auto tenth = std::vector<std::string>(d.indexFiles.begin() + 450, d.indexFiles.begin() + 550);
    const char* tenthRuns = "Run BETWEEN 451 AND 550";
    const char* everyTag = "Class = #3 AND Event > 0";
    return {
        {"PublicED walk, tags only, 1000 runs x 2000 tags", "read(2) + big-endian parse", "<= 3x",
         walk(d.root, nullptr), raw(all, nullptr), walk(d.root, nullptr), raw(all, nullptr)},
        {"PublicED walk, tags only, 200 runs x 2000 tags", "read(2) + big-endian parse", "<= 3x",
         walk(d.smallRoot, nullptr), raw(d.smallIndexFiles, nullptr), walk(d.smallRoot, nullptr),
         raw(d.smallIndexFiles, nullptr)},
        {"PublicED walk, tags only, empty selection", "read(2) + big-endian parse", "<= 3x", walk(d.root, ""),
         raw(all, nullptr), walk(d.root, ""), raw(all, nullptr)},
        {"PublicED walk, 10% of the runs (per tag visited)", "read(2) + parse of the same runs", "<= 3x",
         walk(d.root, tenthRuns), raw(tenth, nullptr), walk(d.root, tenthRuns), raw(tenth, nullptr)},
        // Its cost beyond the tags-only walk is Evaluate's, which the selection
        // benchmark holds to its own aim.
        {"PublicED walk, a condition on every tag", "read(2) + parse + the condition by hand",
         "none (Evaluate per tag: see the selection row)",
         walk(d.root, everyTag), raw(all, classThreeOfPositiveEvent), walk(d.root, everyTag),
         raw(all, classThreeOfPositiveEvent)},
        // Stepping through the run numbers between would cost some 10^8 steps.
        {"PublicED selective walk, runs 1 and 99999000", "the same walk without selection", "<= 1.5x",
         walk(d.farRoot, "Run != 5"), walk(d.farRoot, nullptr), walk(d.farRoot, "Run != 5"),
         walk(d.farRoot, nullptr)},
    };
}

// ---- Google Benchmark figures (tags/s of each side) -------------------------

void BM_Path(benchmark::State& state, int index, bool anchor) {
    const Path path = paths()[static_cast<std::size_t>(index)];
    std::uint64_t tags = 0;
    for (auto _ : state) {
        Digest digest;
        (anchor ? path.reference : path.system)(digest);
        benchmark::DoNotOptimize(digest);
        tags += digest.count;
    }
    state.counters["tags/s"] = benchmark::Counter(static_cast<double>(tags), benchmark::Counter::kIsRate);
}

void registerBenchmarks() {
    const auto list = paths();
    for (std::size_t i = 0; i < list.size(); ++i) {
        for (bool anchor : {false, true}) {
            const std::string name = std::string(anchor ? "anchor: " : "") + (anchor ? list[i].anchor : list[i].name) +
                                     (anchor ? std::string(" [") + list[i].name + "]" : "");
            benchmark::RegisterBenchmark(name.c_str(), BM_Path, static_cast<int>(i), anchor)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
}

// ---- ratios against the anchors ---------------------------------------------

void compareRatios() {
    for (const Path& path : paths()) {
        // Once, every decoded tag side by side.
        TagList got, want;
        path.systemTags(got);
        path.referenceTags(want);
        if (got.tags.empty() || !(got.tags == want.tags)) {
            std::fprintf(stderr, "%s: the walk and its anchor decoded different tags (%zu and %zu)\n", path.name,
                         got.tags.size(), want.tags.size());
            std::abort();
        }
        const auto speed = kep::bench::alternate(
            kRepetitions,
            [&] {
                Digest d;
                path.system(d);
                return d;
            },
            [&] {
                Digest d;
                path.reference(d);
                return d;
            });
        std::vector<double> time;
        for (double s : speed) time.push_back(1.0 / s);
        char extra[96];
        std::snprintf(extra, sizeof extra, "%zu tags visited", got.tags.size());
        kep::bench::report(path.name, path.anchor, time, path.aim, extra);
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    directory();
    registerBenchmarks();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nEvent directory walk, time against the anchor (per tag visited):\n");
    compareRatios();
    return 0;
}
