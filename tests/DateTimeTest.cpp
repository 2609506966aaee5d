// Dates, timestamps and the clocks.
#include "core/datetime.h"

#include <gtest/gtest.h>

using namespace tarnik;

namespace {

// A day is 24 × 60 × 60 × 1000 = 86,400,000 ms. The tests build timestamps as a Julian day number
// times this constant, plus the milliseconds into that day.
constexpr int64_t kMillisPerDay = 86400000;

// Restores the real wall clock after a test that fixed it.
class DateTimeTest : public ::testing::Test {
protected:
    // This runs after every test in the suite, including those that never fix the clock, so a
    // later test such as RealClocksGiveAPlausibleNow always reads the real clock.
    void TearDown() override { SetWallClockForTesting(0); }
};

}  // namespace

// Each row ties a calendar date to its Julian day number and weekday, and the loop checks the
// conversion both ways plus the date accessors. For example, 2000-01-01 is day 2451545 and a
// Saturday (7); 1970-01-01 is day 2440588 and a Thursday (5).
TEST_F(DateTimeTest, KnownJulianDaysAndWeekdays) {
    struct Row {
        int year, month, day;
        int64_t julian;
        int weekday;  // 1 is Sunday
    };
    // The rows cover both ends of the supported range (0001-01-01 and 9999-12-31), a leap day, the
    // day after February in the non-leap century 1900, and the first Gregorian day, 1582-10-15.
    const Row rows[] = {
        {2000, 1, 1, 2451545, 7},  {1970, 1, 1, 2440588, 5},  {1, 1, 1, 1721426, 2},
        {9999, 12, 31, 5373484, 6}, {2024, 2, 29, 2460370, 5}, {1900, 3, 1, 2415080, 5},
        {1582, 10, 15, 2299161, 6},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.year << "-" << row.month << "-" << row.day);
        EXPECT_EQ(JulianDay(row.year, row.month, row.day), row.julian);
        CivilDate back = CivilFromJulian(row.julian);
        EXPECT_EQ(back.year, row.year);
        EXPECT_EQ(back.month, row.month);
        EXPECT_EQ(back.day, row.day);
        Value date = MakeDate(row.year, row.month, row.day);
        EXPECT_EQ(DayOfWeek(date), row.weekday);
        EXPECT_EQ(Year(date), row.year);
        EXPECT_EQ(Month(date), row.month);
        EXPECT_EQ(Day(date), row.day);
    }
}

// This walks every day number from 0001-01-01 to 9999-12-31, about 3.65 million days. Each day
// must round-trip, and each calendar date must directly follow the one before it.
TEST_F(DateTimeTest, EveryDayOfTheCalendarRoundTrips) {
    const int64_t first = JulianDay(1, 1, 1), last = JulianDay(9999, 12, 31);
    // Day numbers just outside the range convert to year 0, both before the first day here and
    // after the last day at the end of the test.
    CivilDate previous = CivilFromJulian(first - 1);
    EXPECT_EQ(previous.year, 0);
    for (int64_t day = first; day <= last; ++day) {
        CivilDate d = CivilFromJulian(day);
        // ASSERT rather than EXPECT, so the first bad day stops the walk instead of reporting up
        // to millions of failures.
        ASSERT_EQ(JulianDay(d.year, d.month, d.day), day);
        // The next day is the following day of the month, or the first of the next month/year.
        if (day > first) {
            bool nextInMonth = d.year == previous.year && d.month == previous.month && d.day == previous.day + 1;
            // A skipped, repeated or out-of-order date fails both checks. The year may only change
            // when December rolls over into January.
            bool nextMonth = d.day == 1 && ((d.year == previous.year && d.month == previous.month + 1) ||
                                            (d.year == previous.year + 1 && d.month == 1 && previous.month == 12));
            ASSERT_TRUE(nextInMonth || nextMonth) << day;
        }
        previous = d;
    }
    EXPECT_EQ(CivilFromJulian(last + 1).year, 0);
}

// An impossible date makes JulianDay return 0. MakeDate still returns a date-kind Value, but its
// day number is 0. The rows cover the leap rules (2000 yes; 1900 and 2100 no), months 0 and 13,
// days 0 and 32, and years outside 1 to 9999.
TEST_F(DateTimeTest, DatesThatDoNotExistAreEmpty) {
    struct Row {
        int year, month, day;
        bool exists;
    };
    const Row rows[] = {
        {2024, 2, 29, true},  {2000, 2, 29, true},  {2023, 2, 29, false}, {1900, 2, 29, false},
        {2100, 2, 29, false}, {2024, 2, 30, false}, {2024, 4, 31, false}, {2024, 4, 30, true},
        {2024, 12, 31, true}, {2024, 13, 1, false}, {2024, 0, 1, false},  {2024, 1, 0, false},
        {0, 1, 1, false},     {10000, 1, 1, false}, {-1, 1, 1, false},    {2024, 1, 32, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.year << "-" << row.month << "-" << row.day);
        EXPECT_EQ(JulianDay(row.year, row.month, row.day) != 0, row.exists);
        Value date = MakeDate(row.year, row.month, row.day);
        EXPECT_TRUE(date.IsDate());
        EXPECT_EQ(date.Day() != 0, row.exists);
    }
    Value empty = Value::Date(0);
    EXPECT_EQ(Year(empty), 0);
    EXPECT_EQ(DayOfWeek(empty), 0);
    // A string that reads like a date is still not a date Value, so its weekday is 0.
    EXPECT_EQ(DayOfWeek(Value("20240101")), 0);  // not a date at all
}

// DateToText writes YYYYMMDD with the year zero-padded to four digits. An empty date, or a day
// number too large for the calendar, gives eight blanks.
TEST_F(DateTimeTest, CanonicalText) {
    EXPECT_EQ(DateToText(MakeDate(2024, 3, 5)), "20240305");
    EXPECT_EQ(DateToText(MakeDate(1, 1, 1)), "00010101");
    EXPECT_EQ(DateToText(Value::Date(0)), "        ");
    EXPECT_EQ(DateToText(Value::Date(INT64_MAX)), "        ");

    struct Row {
        std::string_view text;
        int64_t julian;
    };
    // Only exactly eight digits that form an existing date are accepted. Wrong lengths, a leading
    // blank, separators, a sign, letters, 00000000 and the non-existent 20230229 all give day 0.
    const Row rows[] = {
        {"20240229", JulianDay(2024, 2, 29)},
        {"99991231", JulianDay(9999, 12, 31)},
        {"20230229", 0},
        {"2024022", 0},
        {"202402290", 0},
        {" 20240229", 0},
        {"2024-2-9", 0},
        {"        ", 0},
        {"", 0},
        {"abcdefgh", 0},
        {"+2024029", 0},
        {"00000000", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(std::string(row.text)));
        Value date = TextToDate(row.text);
        // Even when parsing fails, the result is still a date-kind Value.
        ASSERT_TRUE(date.IsDate());
        EXPECT_EQ(date.Day(), row.julian);
    }
}

// For 2024-03-05 (day 2460375), noon is 2460375 × 86,400,000 + 43,200,000 = 212,576,443,200,000
// ms, and TimestampDays returns 2460375.5.
TEST_F(DateTimeTest, TimestampsCountDaysWithAFraction) {
    int64_t day = JulianDay(2024, 3, 5);
    Value noon = TimestampFromParts(day, kMillisPerDay / 2);
    ASSERT_TRUE(noon.IsTimestamp());
    EXPECT_EQ(noon.Millis(), day * kMillisPerDay + kMillisPerDay / 2);
    EXPECT_DOUBLE_EQ(TimestampDays(noon), static_cast<double>(day) + 0.5);
    Value later = TimestampFromParts(day, kMillisPerDay / 2 + 1234);
    // 1234 ms is only about 1.4e-5 of a day added to a number in the millions, so doubles recover
    // it only approximately; hence the tolerance.
    EXPECT_NEAR((TimestampDays(later) - TimestampDays(noon)) * kMillisPerDay, 1234.0, 0.01);
    // A date counts as midnight of its day, while a plain integer is neither a date nor a
    // timestamp and gives 0.
    EXPECT_EQ(TimestampDays(MakeDate(2024, 3, 5)), static_cast<double>(day));
    EXPECT_EQ(TimestampDays(Value(5)), 0.0);
    // Day counts whose milliseconds overflow int64 clamp to INT64_MAX or INT64_MIN instead of
    // wrapping.
    EXPECT_EQ(TimestampFromParts(INT64_MAX, 0).Millis(), INT64_MAX);
    EXPECT_EQ(TimestampFromParts(INT64_MIN / 2, 0).Millis(), INT64_MIN);
}

TEST_F(DateTimeTest, FixedWallClockDrivesTodayTimeAndNow) {
    int64_t day = JulianDay(2024, 3, 5);
    // 13:04:05.678 lies (784 × 60 + 5) × 1000 + 678 = 47,045,678 ms into the day, and TimeOfDay
    // drops the 678.
    int64_t millis = day * kMillisPerDay + ((13 * 60 + 4) * 60 + 5) * 1000 + 678;
    SetWallClockForTesting(millis);
    EXPECT_EQ(Today().Day(), day);
    EXPECT_EQ(TimeOfDay(), "13:04:05");
    EXPECT_EQ(Now().Millis(), millis);

    SetWallClockForTesting(day * kMillisPerDay);
    EXPECT_EQ(TimeOfDay(), "00:00:00");
}

// This reads the real clocks. It checks that the values are plausible and that TimeOfDay has the
// HH:MM:SS shape, since the exact values cannot be known in advance.
TEST_F(DateTimeTest, RealClocksGiveAPlausibleNow) {
    Value today = Today();
    EXPECT_GE(Year(today), 2020);
    // Whole days of Now's milliseconds use the same Julian numbering as Today().Day().
    int64_t nowDay = Now().Millis() / kMillisPerDay;
    EXPECT_LE(std::abs(nowDay - today.Day()), 1);  // midnight may pass between the two reads
    std::string time = TimeOfDay();
    ASSERT_EQ(time.size(), 8u);
    EXPECT_EQ(time[2], ':');
    EXPECT_EQ(time[5], ':');
    int64_t first = MillisecondCounter();
    int64_t second = MillisecondCounter();
    // The counter must not go backwards between two reads in a row.
    EXPECT_LE(first, second);
}
