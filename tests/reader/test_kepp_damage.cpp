// Records outside the well-formed limits: the event ends as unreadable, nothing
// is written outside the caller's slots, and reading always ends.
#include "damage_cases.h"
#include "reader_fixture.h"

namespace kep::test {
namespace {

class DamagedRecord : public ReaderTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedRecord, EndsTheEventWithoutWritingPastTheSlots) {
    const DamageCase& c = GetParam();
    raw::Event bad = good_event(2);
    c.damage(bad);
    std::string path = write(c.with_log ? "bad.daq" : "bad.raw", {good_event(1), bad, good_event(3)}, c.with_log);
    ASSERT_EQ(open_data_file(path.c_str()), 0);

    ASSERT_EQ(next(raw::kOtr, 2), 2);
    EXPECT_EQ(kepata.word0, 1u);
    fill_guard();
    EXPECT_EQ(next(raw::kOtr, 1), 0);
    for (std::size_t i = 1; i < slots.size(); ++i) EXPECT_TRUE(untouched(i)) << "slot " << i;
    if (c.length_intact) {
        // The damaged record was passed over as a whole: the next one reads normally.
        ASSERT_EQ(next(raw::kOtr, 2), 2);
        EXPECT_EQ(kepata.word0, 3u);
        EXPECT_EQ(slots[0].fedid, 0x103);
    }
    // Whatever is left, reading comes to an end: every call takes at least a
    // header from the file or fails at its end.
    fill_guard();
    for (int i = 0; i < 50; ++i) next(raw::kOtr, 1);
    EXPECT_EQ(next(raw::kOtr, 1), 0);
    for (std::size_t i = 1; i < slots.size(); ++i) EXPECT_TRUE(untouched(i)) << "slot " << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedRecord, ::testing::ValuesIn(damage_cases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(ReaderTest, TruncatedLastRecordGivesZero) {
    std::string path = write("cut.raw", {good_event(1), good_event(2)}, false, 10);
    ASSERT_EQ(open_data_file(path.c_str()), 0);
    EXPECT_EQ(next(raw::kOtr), 2);
    EXPECT_EQ(next(raw::kOtr), 0);
    EXPECT_EQ(next(raw::kOtr), 0);
}

TEST_F(ReaderTest, EmptyFileGivesZero) {
    std::string path = write("empty.raw", {}, false);
    ASSERT_EQ(open_data_file(path.c_str()), 0);
    EXPECT_EQ(next(raw::kOtr), 0);
}

}  // namespace
}  // namespace kep::test
