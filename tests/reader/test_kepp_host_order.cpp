// A host whose byte order is the files' own swaps nothing: a file whose fields
// stand in this host's order, read with the swap flag off, decodes, positions
// and reduces exactly as the big-endian file does with the flag on.
#include <cstdio>
#include <memory>

#include "reader_fixture.h"

namespace kep::test {
namespace {

// Turns big-endian records into records whose multi-byte fields stand in the
// opposite order, walking the layout: what a host of the other byte order
// would have written. Payload bytes and the ten tail bytes of the event-data
// block stay as they are.
class Flipper {
public:
    explicit Flipper(raw::Bytes bytes) : b_(std::move(bytes)) {}

    raw::Bytes records(bool with_log) {
        while (at_ < b_.size()) {
            if (with_log) words32(5);
            record();
        }
        return b_;
    }

private:
    std::uint32_t be32(std::size_t at) const {
        return std::uint32_t{b_[at]} << 24 | std::uint32_t{b_[at + 1]} << 16 | std::uint32_t{b_[at + 2]} << 8 |
               b_[at + 3];
    }
    std::uint16_t be16(std::size_t at) const { return static_cast<std::uint16_t>(b_[at] << 8 | b_[at + 1]); }
    void words32(int n) {
        for (int i = 0; i < n; ++i, at_ += 4) std::swap(b_[at_], b_[at_ + 3]), std::swap(b_[at_ + 1], b_[at_ + 2]);
    }
    void words16(int n) {
        for (int i = 0; i < n; ++i, at_ += 2) std::swap(b_[at_], b_[at_ + 1]);
    }

    void record() {
        std::uint32_t left = be32(at_) - 20;
        words32(1);
        words16(2);
        words32(3);
        while (left > 4) {
            const std::size_t start = at_;
            const std::uint32_t bc = be32(at_);
            const std::uint16_t compid = be16(at_ + 8);
            words32(1);
            words16(4);
            words32(1);
            if (compid == raw::kEventData) {
                words32(9);
                words16(5);
            } else {
                while (at_ < start + bc - 4) {
                    const std::uint16_t fed_bc = be16(at_);
                    words16(4);
                    at_ += fed_bc - 8u;
                }
            }
            at_ = start + bc - 4;  // past the body, onto the trailer
            words16(2);
            left -= bc;
        }
        words32(1);
    }

    raw::Bytes b_;
    std::size_t at_ = 0;
};

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f != nullptr) std::fclose(f);
    }
};

// What one read of get_nextev leaves behind, for comparing two reads.
struct Decoded {
    int count = 0;
    std::vector<raw::Bytes> slots;
    logh_t log{};
    evh_t header{};
    kepata_t data{};
    std::uint32_t trailer = 0;
};

class HostOrder : public ReaderTest, public ::testing::WithParamInterface<bool> {
protected:
    std::vector<raw::Event> events() {
        std::vector<raw::Event> list;
        for (std::uint32_t n = 1; n <= 3; ++n) {
            raw::Event e = raw::simple_event(
                n, raw::kOtr,
                {raw::fed(static_cast<std::uint16_t>(0x0100 + n), 0x1002, counting_bytes(128), 0x0A0B),
                 raw::fed(0x0199, 0x8000, counting_bytes(6)),
                 raw::fed(static_cast<std::uint16_t>(0x0200 + n), 0x100A, counting_bytes(10 + n), 0x0C0D)});
            e.recid = 0x1234;
            e.sp = 0x0102;
            e.slt = 0x01020304 * n;
            e.cm = 0xCAFEBABE;
            e.em = 0x00FF00FF;
            e.trailer = 0xDEAD0000 + n;
            raw::EventData& d = e.slbs[0].data.value();
            d.words[1] = 0x3B9ACA00 + n;
            d.words[3] = 0x0000C0DE;
            d.halves = {0x0102, 0x8001, static_cast<std::uint16_t>(0x0B00 + n), 0x1111, 0x2233};
            for (std::size_t i = 0; i < d.tail.size(); ++i) d.tail[i] = static_cast<std::uint8_t>(0xF0 + i);
            e.slbs[0].slbn = 7;
            e.slbs[0].dest = 0x01020304;
            e.slbs[1].trailer_recid = 0x0506;
            e.slbs.push_back(raw::detector_slb(raw::kRich, {raw::fed(0x51, 0, counting_bytes(20))}));
            e.log = {11, 0x00010002, n, 1000000000u + n, std::nullopt};
            list.push_back(e);
        }
        return list;
    }
    bool with_log() const { return GetParam(); }
    std::string name(const char* stem) const { return std::string(stem) + (with_log() ? ".daq" : ".raw"); }

    Decoded read_one() {
        Decoded d;
        d.count = next(raw::kOtr);
        // Whole slots: the four header fields in host order and the payload.
        for (int i = 0; i < d.count; ++i) {
            const auto* p = reinterpret_cast<const std::uint8_t*>(&slots[static_cast<std::size_t>(i)]);
            d.slots.emplace_back(p, p + sizeof(fedrec));
        }
        d.log = logh;
        d.header = evh;
        d.data = kepata;
        d.trailer = evt;
        return d;
    }
    // Reads every event of `path` with the swap flag as it is.
    std::vector<Decoded> read_all(const std::string& path) {
        EXPECT_EQ(open_data_file(path.c_str()), 0);
        std::vector<Decoded> all;
        for (int k = 0; k < 4; ++k) all.push_back(read_one());
        close_data_file();
        return all;
    }
    std::string flipped_file(const char* stem, const raw::Bytes& big_endian) {
        raw::Bytes flipped = Flipper(big_endian).records(with_log());
        std::string path = dir.file(name(stem));
        std::unique_ptr<std::FILE, FileCloser> out(std::fopen(path.c_str(), "wb"));
        std::fwrite(flipped.data(), 1, flipped.size(), out.get());
        return path;
    }
};

void expect_same(const Decoded& a, const Decoded& b, int event) {
    SCOPED_TRACE(event);
    EXPECT_EQ(a.count, b.count);
    EXPECT_EQ(a.slots, b.slots);
    EXPECT_EQ(std::memcmp(&a.log, &b.log, sizeof a.log), 0);
    EXPECT_EQ(std::memcmp(&a.header, &b.header, sizeof a.header), 0);
    EXPECT_EQ(std::memcmp(&a.data, &b.data, sizeof a.data), 0);
    EXPECT_EQ(a.trailer, b.trailer);
}

TEST_P(HostOrder, NothingIsSwappedWhileTheFlagIsOff) {
    const std::vector<raw::Event> list = events();
    const std::vector<Decoded> reference = read_all(write(name("big"), list, with_log()));
    ASSERT_EQ(reference[0].count, 2);
    ASSERT_EQ(reference[3].count, 0);  // the end of the file

    const std::string native = flipped_file("native", raw::encode(list, with_log()));
    isLE = 0;
    const std::vector<Decoded> got = read_all(native);
    for (int k = 0; k < 4; ++k) expect_same(got[static_cast<std::size_t>(k)], reference[static_cast<std::size_t>(k)], k);
    EXPECT_EQ(got[2].data.bx, 0x0B03);
    EXPECT_EQ(got[2].data.tail[0], 0xF0);  // the ten tail bytes stay in file order
    EXPECT_EQ(raw::Bytes(got[2].slots[0].begin() + 8, got[2].slots[0].end()), counting_bytes(128));

    // Positioning reads each record's first word in host order too.
    ASSERT_EQ(open_data_file(native.c_str()), 0);
    EXPECT_EQ(goto_event(3), 3);
    expect_same(read_one(), reference[2], 3);
    EXPECT_EQ(goto_event(9), 3);
}

TEST_P(HostOrder, ReducedRecordLengthIsWrittenInTheHostsOrder) {
    const std::vector<raw::Event> list = events();
    const std::string native = flipped_file("native", raw::encode(list, with_log()));
    isLE = 0;
    ASSERT_EQ(open_data_file(native.c_str()), 0);
    const std::string out_path = dir.file("reduced.raw");
    {
        std::unique_ptr<std::FILE, FileCloser> out(std::fopen(out_path.c_str(), "wb"));
        for (std::size_t k = 0; k < list.size(); ++k) ASSERT_EQ(dump_cmp(out.get(), raw::kRich), 1) << k;
        EXPECT_EQ(dump_cmp(out.get(), raw::kRich), 0);
    }
    raw::Bytes expected;
    for (const raw::Event& e : list) {
        raw::Bytes r = raw::encode_reduced(e, raw::kRich);
        expected.insert(expected.end(), r.begin(), r.end());
    }
    const std::string got = read_file(out_path);
    EXPECT_EQ(raw::Bytes(got.begin(), got.end()), Flipper(expected).records(false));
}

INSTANTIATE_TEST_SUITE_P(Files, HostOrder, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "daq" : "plain"); });

}  // namespace
}  // namespace kep::test
