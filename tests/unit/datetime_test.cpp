// Date-times counted in days since 1899-12-30, local time and the replaceable clock.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cmath>
#include <ctime>
#include <string>

#include "system/DateTime.h"

namespace {

// Millisecond and Value are read only where a test uses them; a zero elsewhere is just filler.
struct TDateCase {
    int Year, Month, Day, Hour, Minute, Second, Millisecond;
    double Value;
};

// The fraction of a day is the time: 0.5 is noon and 0.75 is 18:00. For 1900-03-01, Jan 1 is day
// 2, plus 31 days of January and 28 days of February, gives 61. Decode is checked only down to the
// hour.
TEST(DateTime, EncodesAndDecodesKnownDays) {
    const TDateCase cases[] = {
        {1899, 12, 30, 0, 0, 0, 0, 0},
        {1900, 1, 1, 0, 0, 0, 0, 2},
        {1900, 3, 1, 0, 0, 0, 0, 61},  // 1900 is no leap year
        {2000, 1, 1, 12, 0, 0, 0, 36526.5},
        {2024, 2, 29, 18, 0, 0, 0, 45351.75},
        {1970, 1, 1, 0, 0, 0, 0, 25569},
        {1899, 12, 29, 6, 0, 0, 0, -1.25},  // before day 0 the time still counts forwards
        {1600, 1, 1, 0, 0, 0, 0, -109571},
    };
    for (const TDateCase& c : cases) {
        const kvsys::TDateTime value =
            kvsys::EncodeDateTime(c.Year, c.Month, c.Day, c.Hour, c.Minute, c.Second);
        EXPECT_DOUBLE_EQ(value, c.Value) << c.Year << "-" << c.Month << "-" << c.Day;
        const kvsys::DateTimeParts parts = kvsys::Decode(c.Value);
        EXPECT_EQ(parts.Year, c.Year) << c.Value;
        EXPECT_EQ(parts.Month, c.Month) << c.Value;
        EXPECT_EQ(parts.Day, c.Day) << c.Value;
        EXPECT_EQ(parts.Hour, c.Hour) << c.Value;
    }
}

// Decode rounds to the nearest millisecond. A value 1e-10 days (under 9 µs) short of a whole day
// lands on the next day at 00:00:00.000.
TEST(DateTime, DecodeRoundsToTheMillisecond) {
    const struct {
        double Value;
        TDateCase Expected;
    } cases[] = {
        {kvsys::EncodeDateTime(2023, 5, 17, 23, 59, 59, 999), {2023, 5, 17, 23, 59, 59, 999, 0}},
        {kvsys::EncodeDateTime(2023, 5, 17, 10, 20, 30, 1), {2023, 5, 17, 10, 20, 30, 1, 0}},
        // A hair before midnight rounds up into the next day, never to hour 24.
        {kvsys::EncodeDateTime(2023, 12, 31, 0, 0, 0) + 1 - 1e-10, {2024, 1, 1, 0, 0, 0, 0, 0}},
        {-1 - (1 - 1e-10), {1899, 12, 30, 0, 0, 0, 0, 0}},
    };
    // In the last case, -1.9999999999 has whole part -1 (1899-12-29) and time 0.9999999999, which
    // rounds up to day 0, 1899-12-30, at midnight.
    for (const auto& [value, e] : cases) {
        const kvsys::DateTimeParts p = kvsys::Decode(value);
        EXPECT_EQ((std::array{p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second, p.Millisecond}),
                  (std::array{e.Year, e.Month, e.Day, e.Hour, e.Minute, e.Second, e.Millisecond}))
            << value;
    }
}

// Sets the time zone for one test and restores it after.
class TimeZoneTest : public testing::Test {
protected:
    // Records whether TZ was set, and its value, so TearDown can put it back exactly, including
    // leaving it unset.
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        FHadTz = tz != nullptr;
        FOldTz = FHadTz ? tz : "";
    }
    // tzset is needed after changing TZ, or the C library keeps using the zone it last read.
    void TearDown() override {
        if (FHadTz)
            ::setenv("TZ", FOldTz.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    // POSIX TZ strings give hours west of UTC, so a negative offset means east.
    static void Use(const char* tz) {
        ::setenv("TZ", tz, 1);
        ::tzset();
    }

    bool FHadTz = false;
    std::string FOldTz;
};

// FromTimeT(0) in UTC is 1970-01-01, day 25569. The second argument adds milliseconds: 90000 s
// plus 500 ms is 25570 plus 3600.5 s. In YST5 the epoch is 1969-12-31 19:00, day 25568 plus 19/24.
TEST_F(TimeZoneTest, FromTimeTGivesLocalTime) {
    Use("UTC0");
    EXPECT_DOUBLE_EQ(kvsys::FromTimeT(0), 25569);
    EXPECT_DOUBLE_EQ(kvsys::FromTimeT(86400 + 3600, 500), 25570 + (3600.5 / 86400));
    Use("XST-3");  // three hours east of UTC
    EXPECT_DOUBLE_EQ(kvsys::FromTimeT(0), 25569 + 3.0 / 24);
    Use("YST5");  // five hours west: the local day is still the one before
    EXPECT_DOUBLE_EQ(kvsys::FromTimeT(0), 25568 + 19.0 / 24);
}

// SetClock replaces the source of Now, and nullptr brings back the real clock. The tolerance is 5
// seconds written in days (5/86400).
TEST(Clock, NowFollowsTheTestClockUntilItIsCleared) {
    kvsys::SetClock([] { return 45000.25; });
    EXPECT_EQ(kvsys::Now(), 45000.25);
    kvsys::SetClock(nullptr);
    const kvsys::TDateTime real = kvsys::FromTimeT(std::time(nullptr));
    EXPECT_NEAR(kvsys::Now(), real, 5.0 / 86400);
}

}  // namespace
