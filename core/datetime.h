// Dates, timestamps and clocks. A date is a Julian day number (0: the empty date); a timestamp is
// milliseconds since the start of Julian day 0. The canonical text of a date is YYYYMMDD, eight
// blanks for the empty date. Bad input gives the empty date, never a fault.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/value.h"

namespace tarnik {

struct CivilDate {
    int year = 0;
    int month = 0;
    int day = 0;
};

// Julian day of a Gregorian date; 0 when the date does not exist (month 13, February 30, ...).
int64_t JulianDay(int year, int month, int day) noexcept;
// Calendar fields of a Julian day; all 0 for the empty date.
CivilDate CivilFromJulian(int64_t julianDay) noexcept;

Value MakeDate(int year, int month, int day) noexcept;   // the empty date when invalid
std::string DateToText(const Value& date);                 // YYYYMMDD, eight blanks when empty
Value TextToDate(std::string_view s) noexcept;             // from YYYYMMDD; else the empty date
int Year(const Value& date) noexcept;                      // 0 for the empty date
int Month(const Value& date) noexcept;
int Day(const Value& date) noexcept;
int DayOfWeek(const Value& date) noexcept;                 // 1 is Sunday; 0 for the empty date

// Timestamps: days with the time of day as a fraction.
double TimestampDays(const Value& ts) noexcept;
Value TimestampFromParts(int64_t julianDay, int64_t millisOfDay) noexcept;

// The clocks. Today and the time of day read the wall clock; the millisecond counter is monotonic
// and serves only for durations. A test may replace the wall clock (see SetWallClockForTesting).
Value Today();
std::string TimeOfDay();          // HH:MM:SS
Value Now();                      // current timestamp
int64_t MillisecondCounter() noexcept;
// Replaces the wall clock by a fixed timestamp (milliseconds since Julian day 0); 0 restores it.
void SetWallClockForTesting(int64_t timestampMillis) noexcept;

}  // namespace tarnik
