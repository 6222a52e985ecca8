// Date-times as the server counts them: local time in days since 1899-12-30, with the time of
// day as the fraction. The clock can be replaced for tests.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

namespace kvsys {

using TDateTime = double;

// The current local date-time (the test clock when one is set).
TDateTime Now();
// Replaces the clock; an empty function restores the real one.
void SetClock(std::function<TDateTime()> clock);

TDateTime FromTimeT(std::time_t t, int milliseconds = 0);  // t as local time
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond = 0);
struct DateTimeParts {
    int Year, Month, Day, Hour, Minute, Second, Millisecond;
};
DateTimeParts Decode(TDateTime value);

}  // namespace kvsys
