// Records outside the well-formed limits: the event ends as unreadable, nothing
// is written outside the caller's slots, and reading always ends.
#include "damage_cases.h"
#include "rawevent_stdout.h"
#include "reader_fixture.h"

namespace kep::test {
namespace {

class DamagedRecord : public ReaderTest, public ::testing::WithParamInterface<DamageCase> {
protected:
    // Opens a file of three events whose second is damaged by the case.
    void open_damaged_file() {
        const DamageCase& c = GetParam();
        raw::Event bad = good_event(2);
        c.damage(bad);
        std::string path =
            write(c.with_log ? "bad.daq" : "bad.raw", {good_event(1), bad, good_event(3)}, c.with_log);
        ASSERT_EQ(open_data_file(path.c_str()), 0);
    }
};

TEST_P(DamagedRecord, EndsTheEventWithoutWritingPastTheSlots) {
    ASSERT_NO_FATAL_FAILURE(open_damaged_file());

    ASSERT_EQ(next(raw::kOtr, 2), 2);
    EXPECT_EQ(kepata.word0, 1u);
    fill_guard();
    EXPECT_EQ(next(raw::kOtr, 1), 0);
    for (std::size_t i = 1; i < slots.size(); ++i) EXPECT_TRUE(untouched(i)) << "slot " << i;
    if (GetParam().length == Length::intact) {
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

// A length word below the smallest record leaves no way to find the next
// record: the readable data ends there for every later call, whatever follows,
// so no bytes from inside the record are ever decoded as an event header.
class LengthTooSmall : public DamagedRecord {};

TEST_P(LengthTooSmall, EndsTheReadableData) {
    ASSERT_NO_FATAL_FAILURE(open_damaged_file());
    ASSERT_EQ(next(raw::kOtr, 2), 2);
    EXPECT_EQ(next(raw::kOtr, 2), 0);

    StdoutCapture capture;
    std::vector<int> later;
    for (int i = 0; i < 5; ++i) later.push_back(next(raw::kOtr, 2, /*verbose=*/1));
    EXPECT_EQ(later, std::vector<int>(5, 0));
    EXPECT_EQ(capture.finish(), "");  // nothing was decoded, so nothing was shown

    // A reduced copy stops at the same record.
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(dump_cmp(out, raw::kOtr), 0);
    std::fclose(out);

    // Positioning reads the file again from its start, up to the same record.
    EXPECT_EQ(goto_event(10), 1);
    ASSERT_EQ(goto_event(1), 1);
    EXPECT_EQ(next(raw::kOtr, 2), 2);
    EXPECT_EQ(kepata.word0, 1u);
    EXPECT_EQ(next(raw::kOtr, 2), 0);
    EXPECT_EQ(next(raw::kOtr, 2), 0);

    // A second handle starts afresh and stops there too; the primary keeps its place.
    ASSERT_EQ(reopen_data_file(), 0);
    EXPECT_EQ(next(raw::kOtr, 2), 2);
    EXPECT_EQ(next(raw::kOtr, 2), 0);
    ASSERT_EQ(reclose_data_file(), 0);
    EXPECT_EQ(next(raw::kOtr, 2), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedRecord, ::testing::ValuesIn(damage_cases()),
                         [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(Cases, LengthTooSmall, ::testing::ValuesIn(damage_cases(Length::too_small)),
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
