// Seeds of fuzz_kepp: well-formed raw event files of a few events each, outer
// tracker and RICH components among others, in both kinds of file (the first
// byte: 0 bare records, 1 ".daq" with a LOG header before each).
#include "fuzz_seeds.h"
#include "rawevent_writer.h"

#include <array>
#include <string>
#include <vector>

namespace {

namespace raw = kep::test::raw;

raw::Bytes counting(std::size_t n, std::uint8_t start) {
    raw::Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(start + i);
    return b;
}

std::vector<raw::Event> outer_tracker() {
    std::array<std::uint8_t, 128> times{};
    for (std::size_t c = 0; c < times.size(); ++c) times[c] = c % 5 ? 0xFF : static_cast<std::uint8_t>(c);
    std::vector<raw::Event> events;
    events.push_back(raw::simple_event(1, raw::kOtr, {raw::otr_full(0x0101, times), raw::otr_pairs(0x0102, {{3, 40}, {9, 41}})}));
    events.push_back(raw::simple_event(2, raw::kOtr, {raw::fed(0x77, raw::kSkipBit | raw::kOtrFull, counting(20, 1)),
                                                      raw::otr_pairs(0x0201, {{127, 200}})}));
    events.push_back(raw::simple_event(3, raw::kOtr, {}));
    return events;
}

std::vector<raw::Event> rich() {
    std::vector<raw::Fed> feds;
    for (std::uint16_t id = 1; id <= 6; ++id) feds.push_back(raw::fed(id, 0, counting(4 * id, static_cast<std::uint8_t>(id)), id));
    std::vector<raw::Event> events;
    events.push_back(raw::simple_event(10, raw::kRich, feds));
    events.push_back(raw::simple_event(11, raw::kRich, {raw::fed(9, 0, counting(2, 7))}));
    return events;
}

// Both components in one event, an event-data block with bytes after it, and an
// event of another component in between.
std::vector<raw::Event> mixed() {
    raw::Event both = raw::simple_event(20, raw::kRich, {raw::fed(1, 0, counting(16, 3))});
    both.slbs.push_back(raw::detector_slb(raw::kOtr, {raw::otr_pairs(0x0301, {{1, 2}, {3, 4}})}));
    raw::EventData data;
    data.words[0] = 21;
    raw::Event padded;
    padded.slt = 21;
    padded.slbs = {raw::event_data_slb(data, 12), raw::detector_slb(raw::kOtr, {raw::fed(2, raw::kOtrFull, counting(128, 0))})};
    raw::Event other = raw::simple_event(22, 0x0600, {raw::fed(5, 0, counting(8, 9))});
    return {both, other, padded};
}

std::string bytes_of(const std::vector<raw::Event>& events, bool with_log, std::size_t cut = 0) {
    const raw::Bytes b = raw::encode(events, with_log);
    std::string out(1, with_log ? '\1' : '\0');
    out.append(b.begin(), b.end() - static_cast<std::ptrdiff_t>(cut));
    return out;
}

}  // namespace

std::vector<kep::test::FuzzSeed> kep::test::fuzz_seeds() {
    std::vector<FuzzSeed> seeds;
    const std::pair<const char*, std::vector<raw::Event>> files[] = {
        {"otr", outer_tracker()}, {"rich", rich()}, {"mixed", mixed()}};
    for (const auto& [name, events] : files) {
        seeds.push_back({std::string(name) + ".raw", bytes_of(events, false)});
        seeds.push_back({std::string(name) + ".daq", bytes_of(events, true)});
    }
    seeds.push_back({"rich-cut.daq", bytes_of(rich(), true, 10)});
    return seeds;
}
