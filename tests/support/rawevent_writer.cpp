/*
 * Encodes test events as big-endian byte records by nesting. FED blocks go inside SLB bodies, SLB
 * blocks inside an event record, and an optional LOG header goes in front of the record. Each
 * level writes its byte count first, computed from the encoded size of its contents unless the
 * struct's bc override is set. The builders fill the structs for common shapes, and write_file
 * puts the joined records on disk, optionally cut short.
 */
#include "rawevent_writer.h"

#include <fstream>
#include <stdexcept>

namespace kep::test::raw {

namespace {

// Most significant byte first: 0x1234 gives 0x12 then 0x34.
void put16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void put32(Bytes& out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v >> 16));
    put16(out, static_cast<std::uint16_t>(v));
}

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

Bytes encode_fed(const Fed& f) {
    Bytes out;
    // An 8-byte header plus the payload: a 128-byte otr_full payload gives 136.
    put16(out, f.bc.value_or(static_cast<std::uint16_t>(8 + f.payload.size())));
    put16(out, f.fedid);
    put16(out, f.recid);
    put16(out, f.bxn);
    append(out, f.payload);
    return out;
}

Bytes encode_slb(const Slb& s) {
    Bytes body;
    if (s.data) {
        for (std::uint32_t w : s.data->words) put32(body, w);
        for (std::uint16_t h : s.data->halves) put16(body, h);
        body.insert(body.end(), s.data->tail.begin(), s.data->tail.end());
    }
    for (const Fed& f : s.feds) append(body, encode_fed(f));
    append(body, s.extra);

    Bytes out;
    // 16 header bytes, then the body, then the 4 trailer bytes; an SLB holding only the 56-byte
    // event-data block gives 76.
    put32(out, s.bc.value_or(static_cast<std::uint32_t>(16 + body.size() + 4)));
    put16(out, s.recid);
    put16(out, s.fltev);
    put16(out, s.compid);
    put16(out, s.slbn);
    put32(out, s.dest);
    append(out, body);
    put16(out, s.trailer_recid);
    put16(out, s.trailer_fltev);
    return out;
}

Bytes encode_event_record(const Event& e, const std::vector<const Slb*>& slbs, bool keep_bc_override) {
    Bytes blocks;
    for (const Slb* s : slbs) append(blocks, encode_slb(*s));
    Bytes out;
    // The header is 20 bytes (4 + 2 + 2 + 4 + 4 + 4), the same as the bytes written below, and the
    // trailer is 4.
    const auto natural = static_cast<std::uint32_t>(20 + blocks.size() + 4);
    // encode_reduced passes false, so a reduced record drops any override and carries its real
    // length.
    put32(out, keep_bc_override ? e.bc.value_or(natural) : natural);
    put16(out, e.recid);
    put16(out, e.sp);
    put32(out, e.slt);
    put32(out, e.cm);
    put32(out, e.em);
    append(out, blocks);
    put32(out, e.trailer);
    return out;
}

}  // namespace

Bytes encode(const Event& event, bool with_log) {
    std::vector<const Slb*> all;
    for (const Slb& s : event.slbs) all.push_back(&s);
    Bytes record = encode_event_record(event, all, true);
    if (!with_log) return record;
    Bytes out;
    // The LOG header is five 32-bit words, hence 20 plus the record length.
    put32(out, event.log.bc.value_or(static_cast<std::uint32_t>(20 + record.size())));
    put32(out, event.log.exp);
    put32(out, event.log.run);
    put32(out, event.log.evt);
    put32(out, event.log.dtm);
    append(out, record);
    return out;
}

Bytes encode(const std::vector<Event>& events, bool with_log) {
    Bytes out;
    for (const Event& e : events) append(out, encode(e, with_log));
    return out;
}

void write_file(const std::string& path, const std::vector<Event>& events, bool with_log, std::size_t cut_tail) {
    Bytes bytes = encode(events, with_log);
    // A cut_tail equal to the size leaves an empty file; a larger one is rejected before the file
    // is opened.
    if (cut_tail > bytes.size()) throw std::invalid_argument("cut_tail beyond the file");
    bytes.resize(bytes.size() - cut_tail);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes encode_reduced(const Event& event, std::uint16_t compid) {
    std::vector<const Slb*> kept;
    for (const Slb& s : event.slbs)
        if (s.compid == kEventData || s.compid == compid) kept.push_back(&s);
    return encode_event_record(event, kept, false);
}

Slb event_data_slb(const EventData& data, std::size_t extra_bytes) {
    Slb s;
    s.compid = kEventData;
    s.data = data;
    // The extra bytes come after the event-data block in the same SLB body and are counted in its
    // byte count.
    s.extra.assign(extra_bytes, 0xEE);
    return s;
}

Slb detector_slb(std::uint16_t compid, std::vector<Fed> feds) {
    Slb s;
    s.compid = compid;
    s.feds = std::move(feds);
    return s;
}

Fed fed(std::uint16_t fedid, std::uint16_t recid, Bytes payload, std::uint16_t bxn) {
    Fed f;
    f.fedid = fedid;
    f.recid = recid;
    f.bxn = bxn;
    f.payload = std::move(payload);
    return f;
}

Fed otr_full(std::uint16_t fedid, const std::array<std::uint8_t, 128>& times) {
    return fed(fedid, kOtrFull, Bytes(times.begin(), times.end()));
}

Fed otr_pairs(std::uint16_t fedid, const std::vector<std::pair<std::uint8_t, std::uint8_t>>& pairs) {
    Bytes payload;
    for (auto [ch, time] : pairs) {
        payload.push_back(ch);
        payload.push_back(time);
    }
    return fed(fedid, kOtrPairs, std::move(payload));
}

// With one 128-byte FED, the detector SLB is 16 + 136 + 4 = 156 bytes and the event-data SLB is
// 76, so the record is 20 + 232 + 4 = 256 bytes.
Event simple_event(std::uint32_t number, std::uint16_t compid, std::vector<Fed> feds) {
    Event e;
    e.slt = number;
    // The number is ORed under a fixed high part: number 3 gives 0xE0000003.
    e.trailer = 0xE0000000u | number;
    e.log.exp = 7;
    e.log.run = 42;
    e.log.evt = number;
    e.log.dtm = 1000000000u + number;
    EventData d;
    d.words[0] = number;
    d.words[1] = 1000000000u + number;
    d.halves[2] = static_cast<std::uint16_t>(number);
    e.slbs.push_back(event_data_slb(d));
    e.slbs.push_back(detector_slb(compid, std::move(feds)));
    return e;
}

}  // namespace kep::test::raw
