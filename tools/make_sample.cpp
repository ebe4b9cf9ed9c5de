// Writes a synthetic file of raw data-acquisition records for demos and
// benchmarks: every event has an event-data block and one detector component
// with a chosen number of FED blocks at a chosen occupancy.
//
//   make_sample OUT [--size MIB | --events N] [--component otr|rich] [--feds N]
//               [--crates N] [--occupancy PERCENT] [--pairs] [--log] [--seed N]
//
// Outer tracker (default): FED ids are TDC ids, crate in the high byte, slot
// 1..16 in the low byte, the TDCs spread over --crates crates; a hit channel
// gets a time near a peak that moves with the channel, other channels 0xFF
// (or, with --pairs, only the hits as channel/time pairs). RICH: 128 bytes of
// hit bits per FED. A name containing ".daq" (or --log) puts a LOG header
// before every record. Prints what it wrote.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kepp_records.h"

namespace {

using namespace kep::rawfmt;

// A value of -1 in events, feds or occupancy means not given, and parse picks the defaults. When
// events is negative, main writes until size_mib is reached.
struct Options {
    std::string out;
    double size_mib = 4;
    long events = -1;
    bool rich = false;
    int feds = -1;
    int crates = 4;
    double occupancy = -1;
    bool pairs = false;
    bool log = false;
    std::uint64_t seed = 1;
};

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr,
                 "make_sample: %s\n"
                 "usage: make_sample OUT [--size MIB | --events N] [--component otr|rich] [--feds N]\n"
                 "                   [--crates N] [--occupancy PERCENT] [--pairs] [--log] [--seed N]\n",
                 why);
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Consumes the following argument, or stops with usage when none is left.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) usage(("missing value after " + a).c_str());
            return argv[++i];
        };
        if (a == "--size") o.size_mib = std::atof(value());
        else if (a == "--events") o.events = std::atol(value());
        else if (a == "--component") {
            std::string c = value();
            if (c != "otr" && c != "rich") usage("component must be otr or rich");
            o.rich = c == "rich";
        } else if (a == "--feds") o.feds = std::atoi(value());
        else if (a == "--crates") o.crates = std::atoi(value());
        else if (a == "--occupancy") o.occupancy = std::atof(value());
        else if (a == "--pairs") o.pairs = true;
        else if (a == "--log") o.log = true;
        else if (a == "--seed") o.seed = std::strtoull(value(), nullptr, 10);
        else if (!a.empty() && a[0] == '-') usage(("unknown option " + a).c_str());
        else if (o.out.empty()) o.out = a;
        else usage("more than one output file");
    }
    if (o.out.empty()) usage("no output file");
    // RICH defaults to 28 FEDs at 5%, and the outer tracker to 64 at 30%.
    if (o.feds < 0) o.feds = o.rich ? 28 : 64;
    if (o.occupancy < 0) o.occupancy = o.rich ? 5 : 30;
    // A name containing .daq anywhere turns on LOG headers even without --log.
    if (o.out.find(".daq") != std::string::npos) o.log = true;
    if (o.crates < 1 || o.crates > 256) usage("crates must be 1 to 256");
    // Slots run 1..16, so with 4 crates 64 FEDs pass and 65 are rejected.
    if (o.feds < 1 || (!o.rich && o.feds > 16 * o.crates)) usage("at most 16 TDCs per crate");
    if (o.occupancy < 0 || o.occupancy > 100) usage("occupancy is a percentage");
    return o;
}

class Random {  // xorshift64*: fast and reproducible
public:
    // The seed is scaled and offset, so seed 0 starts from state 1.
    explicit Random(std::uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    std::uint64_t next() {
        s_ ^= s_ >> 12;
        s_ ^= s_ << 25;
        s_ ^= s_ >> 27;
        return s_ * 0x2545F4914F6CDD1Dull;
    }
    // next() >> 11 keeps 53 bits and the factor is 1/2^53, giving a value in [0, 1).
    double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }

private:
    std::uint64_t s_;
};

template <typename T>
void put(std::vector<std::uint8_t>& out, const T& block) {
    // Appends the bytes as they lie in memory: host byte order, padding included.
    const auto* p = reinterpret_cast<const std::uint8_t*>(&block);
    out.insert(out.end(), p, p + sizeof block);
}

class EventBuilder {
public:
    EventBuilder(const Options& o) : o_(o), rng_(o.seed) {}

    // The body is built first because both header byte counts depend on its size. The returned
    // reference is to record_, which the next call overwrites.
    const std::vector<std::uint8_t>& build(std::uint32_t number) {
        body_.clear();
        // Event-data block.
        EventData data{};
        data.word[0] = number;
        // The time advances one second per 100 events.
        data.word[1] = 1100000000u + number / 100;  // the event time, seconds since 1970
        data.word[3] = 0x3;                          // flt_status
        data.half[1] = 1;                            // tcode
        data.half[2] = static_cast<std::uint16_t>(number % 3564);  // bx
        put_slb(KEP_COMP_EVENTDATA, [&] { put(body_, data); });
        put_slb(o_.rich ? KEP_COMP_RICH : KEP_COMP_OTR, [&] { put_feds(); });

        record_.clear();
        // Covers header, body and trailer. The LOG header's bc adds KEP_LOG_BYTES on top.
        const auto event_bytes = static_cast<std::uint32_t>(KEP_EVH_BYTES + body_.size() + KEP_EVT_TRAILER_BYTES);
        if (o_.log) {
            LogHeader log{};
            log.bc = KEP_LOG_BYTES + event_bytes;
            log.exp = 1;
            log.run = 1000;
            log.evt = number;
            log.dtm = data.word[1];
            put(record_, log);
        }
        EventHeader h{};
        h.bc = event_bytes;
        h.recid = 0x0001;
        h.slt = number;
        put(record_, h);
        record_.insert(record_.end(), body_.begin(), body_.end());
        EventTrailer trailer = number;
        put(record_, trailer);
        return record_;
    }

private:
    template <typename Fill>
    void put_slb(std::uint16_t compid, Fill fill) {
        // The header slot is reserved first and filled in after fill runs, because bc, which
        // counts from the header through the trailer, is known only then.
        std::size_t at = body_.size();
        body_.resize(at + sizeof(SlbHeader));
        fill();
        SlbHeader h{};
        h.bc = static_cast<std::uint32_t>(body_.size() - at + sizeof(SlbTrailer));
        h.compid = compid;
        std::memcpy(body_.data() + at, &h, sizeof h);
        put(body_, SlbTrailer{});
    }

    void put_feds() {
        // Each OTR channel, or each RICH bit, is hit with probability occupancy / 100.
        const double p = o_.occupancy / 100.0;
        std::uint8_t payload[KEP_FED_PAYLOAD_MAX];
        for (int k = 0; k < o_.feds; ++k) {
            std::uint16_t recid;
            std::size_t len = KEP_FED_PAYLOAD_MAX;
            std::uint16_t fedid;
            if (o_.rich) {
                fedid = static_cast<std::uint16_t>(k);
                recid = 0;
                for (auto& byte : payload) {
                    byte = 0;
                    for (int bit = 0; bit < 8; ++bit)
                        if (rng_.uniform() < p) byte = static_cast<std::uint8_t>(byte | 1u << bit);
                }
            } else {
                // With 4 crates, k = 5 gives crate 1, slot 2, so id 0x0102. Every crate's slot 1
                // fills before any slot 2.
                fedid = static_cast<std::uint16_t>((k % o_.crates) << 8 | (k / o_.crates + 1));
                len = 0;
                for (int ch = 0; ch < 128; ++ch) {
                    std::uint8_t time = 0xFF;
                    if (rng_.uniform() < p) {
                        // A peak that drifts over the channels, with some spread.
                        double t = 40 + ch + 24 * (rng_.uniform() + rng_.uniform() + rng_.uniform() - 1.5);
                        time = static_cast<std::uint8_t>(std::fmin(254, std::fmax(0, t)));
                    }
                    if (!o_.pairs) {
                        payload[ch] = time;
                    } else if (time != 0xFF && len + 2 <= KEP_FED_PAYLOAD_MAX) {
                        payload[len++] = static_cast<std::uint8_t>(ch);
                        payload[len++] = time;
                    }
                }
                if (!o_.pairs) len = KEP_FED_PAYLOAD_MAX;
                recid = o_.pairs ? 0x100A : 0x1002;
            }
            FedHeader h{};
            // bc counts the FED header plus its payload.
            h.bc = static_cast<std::uint16_t>(KEP_FEDH_BYTES + len);
            h.fedid = fedid;
            h.recid = recid;
            h.bxn = static_cast<std::uint16_t>(k);
            put(body_, h);
            body_.insert(body_.end(), payload, payload + len);
        }
    }

    const Options& o_;
    Random rng_;
    std::vector<std::uint8_t> body_;
    std::vector<std::uint8_t> record_;
};

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

int main(int argc, char** argv) {
    Options o = parse(argc, argv);
    std::unique_ptr<std::FILE, FileCloser> out(std::fopen(o.out.c_str(), "wb"));
    if (!out) {
        std::perror(o.out.c_str());
        return 1;
    }
    const auto target = static_cast<std::uint64_t>(o.size_mib * 1024 * 1024);
    EventBuilder builder(o);
    std::uint64_t bytes = 0;
    std::uint32_t n = 0;
    // With --events the loop counts events. Otherwise it stops after the record that reaches the
    // target, so the file can overshoot by up to one record.
    while (o.events >= 0 ? n < static_cast<std::uint64_t>(o.events) : bytes < target) {
        // Events are numbered from 1.
        const auto& record = builder.build(++n);
        if (std::fwrite(record.data(), 1, record.size(), out.get()) != record.size()) {
            std::perror(o.out.c_str());
            return 1;
        }
        bytes += record.size();
    }
    // Released from the unique_ptr and closed here so that a failing fclose is reported; the
    // deleter would ignore its result.
    if (std::fclose(out.release()) != 0) {
        std::perror(o.out.c_str());
        return 1;
    }
    std::printf("%s: %u events, %llu bytes, %s, %d FED blocks per event, %.1f%% occupancy%s\n", o.out.c_str(), n,
                static_cast<unsigned long long>(bytes), o.rich ? "RICH" : "outer tracker", o.feds, o.occupancy,
                o.log ? ", LOG headers" : "");
    return 0;
}
