// Damaged records, each built from a well-formed event by one change, shared by
// the decoder and the reduced-file tests.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "rawevent_writer.h"

namespace kep::test {

struct DamageCase {
    std::string name;
    bool with_log;
    // The event's own length is still right, so a reader can step over it.
    bool length_intact;
    std::function<void(raw::Event&)> damage;
};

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
    return {
        {"EventLengthZero", false, false, [](Event& e) { e.bc = 0; }},
        {"EventLengthBelowHeaderAndTrailer", false, false, [](Event& e) { e.bc = 23; }},
        {"EventLengthTooLarge", false, false, [](Event& e) { e.bc = natural_length(e) + 100; }},
        {"EventLengthHuge", false, false, [](Event& e) { e.bc = 0xFFFFFFF0u; }},
        {"SlbLengthZero", false, true, [](Event& e) { e.slbs[1].bc = 0; }},
        {"SlbLengthBelowHeader", false, true, [](Event& e) { e.slbs[1].bc = 12; }},
        {"SlbLengthBelowMinimum", false, true, [](Event& e) { e.slbs[1].bc = 19; }},
        {"EventDataSlbBelowItsBlock", false, true, [](Event& e) { e.slbs[0].bc = 60; }},
        {"SlbLengthBeyondEvent", false, true, [](Event& e) { e.slbs[1].bc = 0xFFFFFF00u; }},
        {"SlbLengthEatsTheTrailer", false, true,
         [](Event& e) { e.slbs[1].bc = natural_length(e) - 20 - 76 - 2; }},
        {"FedLengthZero", false, true, [](Event& e) { e.slbs[1].feds[0].bc = 0; }},
        {"FedLengthBelowHeader", false, true, [](Event& e) { e.slbs[1].feds[0].bc = 7; }},
        {"FedPayloadOver128", false, true, [](Event& e) { e.slbs[1].feds[1].payload.resize(132, 0x33); }},
        {"FedLengthBeyondSlb", false, true, [](Event& e) { e.slbs[1].feds[1].bc = 136; e.slbs[1].feds[1].payload.resize(100); }},
        {"LogLengthDisagreesWithEvent", true, true, [](Event& e) { e.bc = natural_length(e) + 8; }},
        {"LogLengthTooSmall", true, false, [](Event& e) { e.log.bc = 30; }},
    };
}

}  // namespace kep::test
