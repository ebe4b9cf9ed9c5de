// Damaged records, each built from a well-formed event by one change, shared by
// the decoder and the reduced-file tests.
#pragma once
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "rawevent_writer.h"

namespace kep::test {

// What the damage does to the record's own length word (the LOG header's in
// ".daq" files): still right, so a reader can step over the record; below the
// smallest record, so nothing after it can be found; or too large.
enum class Length { intact, too_small, too_large };

struct DamageCase {
    std::string name;
    bool with_log;
    Length length;
    std::function<void(raw::Event&)> damage;
};

// Test names say which case failed; the name does too.
inline void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

// A well-formed event numbered n with an event-data block and two outer-tracker FED blocks.
inline raw::Event good_event(std::uint32_t n) {
    return raw::simple_event(n, raw::kOtr,
                             {raw::fed(static_cast<std::uint16_t>(0x100 + n), 0x1002, raw::Bytes(40, 0x11)),
                              raw::fed(static_cast<std::uint16_t>(0x200 + n), 0x1002, raw::Bytes(128, 0x22))});
}

inline std::uint32_t natural_length(const raw::Event& e) {
    raw::Event plain = e;
    plain.bc.reset();
    return static_cast<std::uint32_t>(raw::encode(plain, false).size());
}

inline std::vector<DamageCase> damage_cases() {
    using raw::Event;
    constexpr Length intact = Length::intact, too_small = Length::too_small, too_large = Length::too_large;
    return {
        {"EventLengthZero", false, too_small, [](Event& e) { e.bc = 0; }},
        {"EventLengthBelowHeaderAndTrailer", false, too_small, [](Event& e) { e.bc = 23; }},
        {"EventLengthTooLarge", false, too_large, [](Event& e) { e.bc = natural_length(e) + 100; }},
        {"EventLengthHuge", false, too_large, [](Event& e) { e.bc = 0xFFFFFFF0u; }},
        {"SlbLengthZero", false, intact, [](Event& e) { e.slbs[1].bc = 0; }},
        {"SlbLengthBelowHeader", false, intact, [](Event& e) { e.slbs[1].bc = 12; }},
        {"SlbLengthBelowMinimum", false, intact, [](Event& e) { e.slbs[1].bc = 19; }},
        {"EventDataSlbBelowItsBlock", false, intact, [](Event& e) { e.slbs[0].bc = 60; }},
        {"SlbLengthBeyondEvent", false, intact, [](Event& e) { e.slbs[1].bc = 0xFFFFFF00u; }},
        {"SlbLengthEatsTheTrailer", false, intact,
         [](Event& e) { e.slbs[1].bc = natural_length(e) - 20 - 76 - 2; }},
        {"FedLengthZero", false, intact, [](Event& e) { e.slbs[1].feds[0].bc = 0; }},
        {"FedLengthBelowHeader", false, intact, [](Event& e) { e.slbs[1].feds[0].bc = 7; }},
        {"FedPayloadOver128", false, intact, [](Event& e) { e.slbs[1].feds[1].payload.resize(132, 0x33); }},
        {"FedLengthBeyondSlb", false, intact, [](Event& e) { e.slbs[1].feds[1].bc = 136; e.slbs[1].feds[1].payload.resize(100); }},
        {"LogLengthDisagreesWithEvent", true, intact, [](Event& e) { e.bc = natural_length(e) + 8; }},
        {"LogLengthTooSmall", true, too_small, [](Event& e) { e.log.bc = 30; }},
        {"LogLengthBelowLogAndSmallestEvent", true, too_small, [](Event& e) { e.log.bc = 43; }},
    };
}

// The cases whose length word is damaged in the given way.
inline std::vector<DamageCase> damage_cases(Length only) {
    std::vector<DamageCase> cases;
    for (DamageCase& c : damage_cases())
        if (c.length == only) cases.push_back(std::move(c));
    return cases;
}

}  // namespace kep::test
