/*
 * Converts between local calendar date-times and TDateTime values: whole days from 1899-12-30,
 * with the time of day as the fraction. Now calls the clock kept by Clock when SetClock has given
 * one. Otherwise it reads the real-time clock and passes the seconds through FromTimeT, which
 * turns them into local calendar fields for EncodeDateTime. Decode reverses EncodeDateTime, and
 * both work through day counts from 1970-01-01, shifted by cEpochDays.
 */
#include "DateTime.h"

#include <cmath>
#include <cstdlib>
#include <utility>

namespace kvsys {

namespace {

constexpr long long cMsPerDay = 24LL * 60 * 60 * 1000;

// The one test clock that Now and SetClock share; while it is empty, Now reads the real clock.
std::function<TDateTime()>& Clock() {
    static std::function<TDateTime()> clock;
    return clock;
}

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar; days and months
// past their range count on into the following ones.
constexpr long long DaysFromCivil(long long year, long long month, long long day) {
    // Normalises the month first: month 14 of 2023 becomes February 2024, and month 0 of 2024
    // gives (0-1)/12 = 0 and (0-1)%12 = -1, so it becomes December 2023.
    year += (month - 1) / 12;
    month = (month - 1) % 12 + 1;
    if (month <= 0) {
        month += 12;
        --year;
    }
    // Years are counted from March, so February, with its leap day, ends the year; January and
    // February belong to the year before.
    year -= month <= 2;
    // Floors the division for negative years, since the calendar repeats exactly every 400-year
    // era of 146097 days.
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const long long yearOfEra = year - era * 400;
    const long long dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

void CivilFromDays(long long days, int& year, int& month, int& day) {
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long dayOfEra = days - era * 146097;
    const long long yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long shiftedMonth = (5 * dayOfYear + 2) / 153;
    day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    year = static_cast<int>(yearOfEra + era * 400 + (month <= 2));
}

// Day 0 of the date-time count, 1899-12-30, in days from 1970-01-01.
constexpr long long cEpochDays = DaysFromCivil(1899, 12, 30);

}  // namespace

TDateTime Now() {
    if (Clock())
        return Clock()();
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Nanoseconds are cut down, not rounded, to whole milliseconds.
    return FromTimeT(now.tv_sec, static_cast<int>(now.tv_nsec / 1000000));
}

void SetClock(std::function<TDateTime()> clock) {
    Clock() = std::move(clock);
}

TDateTime FromTimeT(std::time_t t, int milliseconds) {
    std::tm local{};
    // A time that cannot be made local gives 0, which is 1899-12-30 midnight.
    if (::localtime_r(&t, &local) == nullptr)
        return 0;
    return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                          local.tm_min, local.tm_sec, milliseconds);
}

// Before day 0 the whole-day part counts backwards while the time of day still counts
// forwards: 1899-12-29 06:00 is -1.25.
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond) {
    const long long days = DaysFromCivil(year, month, day) - cEpochDays;
    const double time =
        static_cast<double>(((hour * 60LL + minute) * 60 + second) * 1000 + millisecond) /
        cMsPerDay;
    return days < 0 ? static_cast<double>(days) - time : static_cast<double>(days) + time;
}

DateTimeParts Decode(TDateTime value) {
    long long days = static_cast<long long>(std::trunc(value));
    // The fraction is taken without its sign, as EncodeDateTime stores it: for -1.25 the days are
    // -1 (1899-12-29) and the 0.25 gives 06:00.
    long long ms = std::llround(std::fabs(value - std::trunc(value)) * cMsPerDay);
    if (ms >= cMsPerDay) {  // rounded up to the next midnight
        ms -= cMsPerDay;
        ++days;
    }
    DateTimeParts parts{};
    CivilFromDays(days + cEpochDays, parts.Year, parts.Month, parts.Day);
    parts.Hour = static_cast<int>(ms / 3600000);
    parts.Minute = static_cast<int>(ms / 60000 % 60);
    parts.Second = static_cast<int>(ms / 1000 % 60);
    parts.Millisecond = static_cast<int>(ms % 1000);
    return parts;
}

}  // namespace kvsys
