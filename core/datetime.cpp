// Dates, timestamps and clocks.
//
// Dates are Julian day numbers of the proleptic Gregorian calendar (2000-01-01 is day 2451545),
// converted with the Fliegel-Van Flandern integer formulas. The supported calendar runs from
// 0001-01-01 to 9999-12-31, the dates whose canonical text has eight digits; a day number outside
// it has no calendar fields and reads like the empty date. A timestamp counts milliseconds from
// the start of Julian day 0, so its day is millis / 86400000 and the rest is the local time of day.
//
// The wall clock is the system clock in local time (localtime_r); a test may fix it with
// SetWallClockForTesting. The millisecond counter reads the monotonic steady clock.
#include "core/datetime.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace tarnik {

namespace {

constexpr int64_t kMillisPerDay = 86400000;
constexpr int kFirstYear = 1;
constexpr int kLastYear = 9999;

constexpr bool IsLeapYear(int year) noexcept {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) noexcept {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// The Julian day of a date known to exist.
constexpr int64_t JulianDayOfValidDate(int year, int month, int day) noexcept {
    int64_t a = (14 - month) / 12;
    int64_t y = year + 4800 - a;
    int64_t m = month + 12 * a - 3;
    return day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
}

constexpr int64_t kFirstDay = JulianDayOfValidDate(kFirstYear, 1, 1);
constexpr int64_t kLastDay = JulianDayOfValidDate(kLastYear, 12, 31);
static_assert(JulianDayOfValidDate(2000, 1, 1) == 2451545);

// Calendar fields of a date value, all 0 for the empty date and for anything but a date.
CivilDate FieldsOf(const Value& date) noexcept {
    return date.IsDate() ? CivilFromJulian(date.Day()) : CivilDate{};
}

// Two-digit, zero-padded decimal text of 0..99.
void AppendTwoDigits(std::string& out, int64_t n) {
    out += static_cast<char>('0' + n / 10 % 10);
    out += static_cast<char>('0' + n % 10);
}

std::atomic<int64_t> fixedWallClock{0};

// Local wall-clock time as milliseconds since the start of Julian day 0.
int64_t SystemWallClockMillis() {
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t seconds = system_clock::to_time_t(now);
    int64_t millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    if (millis < 0) millis += 1000;
    std::tm local{};
    if (!localtime_r(&seconds, &local)) return 0;
    int64_t day = JulianDay(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    int64_t secondOfDay = local.tm_hour * 3600 + local.tm_min * 60 + std::min(local.tm_sec, 59);
    return day * kMillisPerDay + secondOfDay * 1000 + millis;
}

int64_t WallClockMillis() {
    int64_t fixed = fixedWallClock.load(std::memory_order_relaxed);
    return fixed != 0 ? fixed : SystemWallClockMillis();
}

}  // namespace

int64_t JulianDay(int year, int month, int day) noexcept {
    if (year < kFirstYear || year > kLastYear || month < 1 || month > 12) return 0;
    if (day < 1 || day > DaysInMonth(year, month)) return 0;
    return JulianDayOfValidDate(year, month, day);
}

CivilDate CivilFromJulian(int64_t julianDay) noexcept {
    if (julianDay < kFirstDay || julianDay > kLastDay) return {};
    int64_t a = julianDay + 32044;
    int64_t b = (4 * a + 3) / 146097;
    int64_t c = a - 146097 * b / 4;
    int64_t d = (4 * c + 3) / 1461;
    int64_t e = c - 1461 * d / 4;
    int64_t m = (5 * e + 2) / 153;
    CivilDate date;
    date.day = static_cast<int>(e - (153 * m + 2) / 5 + 1);
    date.month = static_cast<int>(m + 3 - 12 * (m / 10));
    date.year = static_cast<int>(100 * b + d - 4800 + m / 10);
    return date;
}

Value MakeDate(int year, int month, int day) noexcept {
    return Value::Date(JulianDay(year, month, day));
}

std::string DateToText(const Value& date) {
    CivilDate f = FieldsOf(date);
    if (f.year == 0) return std::string(8, ' ');
    std::string out;
    out.reserve(8);
    AppendTwoDigits(out, f.year / 100);
    AppendTwoDigits(out, f.year % 100);
    AppendTwoDigits(out, f.month);
    AppendTwoDigits(out, f.day);
    return out;
}

Value TextToDate(std::string_view s) noexcept {
    if (s.size() != 8) return Value::Date(0);
    int fields[3] = {0, 0, 0};
    constexpr size_t kFieldEnds[] = {4, 6, 8};
    size_t pos = 0;
    for (int f = 0; f < 3; ++f) {
        for (; pos < kFieldEnds[f]; ++pos) {
            if (s[pos] < '0' || s[pos] > '9') return Value::Date(0);
            fields[f] = fields[f] * 10 + (s[pos] - '0');
        }
    }
    return MakeDate(fields[0], fields[1], fields[2]);
}

int Year(const Value& date) noexcept { return FieldsOf(date).year; }
int Month(const Value& date) noexcept { return FieldsOf(date).month; }
int Day(const Value& date) noexcept { return FieldsOf(date).day; }

int DayOfWeek(const Value& date) noexcept {
    if (FieldsOf(date).year == 0) return 0;
    // Julian day 0 fell on a Monday; (day + 1) % 7 is 0 on Sundays.
    return static_cast<int>((date.Day() + 1) % 7) + 1;
}

// Dates count as midnight of their day; any other kind gives 0.
double TimestampDays(const Value& ts) noexcept {
    if (ts.IsTimestamp()) return static_cast<double>(ts.Millis()) / kMillisPerDay;
    if (ts.IsDate()) return static_cast<double>(ts.Day());
    return 0;
}

// Saturates at the ends of the int64 range.
Value TimestampFromParts(int64_t julianDay, int64_t millisOfDay) noexcept {
    int64_t millis = 0;
    if (__builtin_mul_overflow(julianDay, kMillisPerDay, &millis))
        millis = julianDay < 0 ? INT64_MIN : INT64_MAX;
    else if (__builtin_add_overflow(millis, millisOfDay, &millis))
        millis = millisOfDay < 0 ? INT64_MIN : INT64_MAX;
    return Value::Timestamp(millis);
}

Value Today() {
    return Value::Date(WallClockMillis() / kMillisPerDay);
}

std::string TimeOfDay() {
    int64_t secondOfDay = (WallClockMillis() % kMillisPerDay + kMillisPerDay) % kMillisPerDay / 1000;
    std::string out;
    out.reserve(8);
    AppendTwoDigits(out, secondOfDay / 3600);
    out += ':';
    AppendTwoDigits(out, secondOfDay / 60 % 60);
    out += ':';
    AppendTwoDigits(out, secondOfDay % 60);
    return out;
}

Value Now() {
    return Value::Timestamp(WallClockMillis());
}

int64_t MillisecondCounter() noexcept {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void SetWallClockForTesting(int64_t timestampMillis) noexcept {
    fixedWallClock.store(timestampMillis, std::memory_order_relaxed);
}

}  // namespace tarnik
