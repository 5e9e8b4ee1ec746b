/*
 * Formats a Unix time in the fixed date form of HTTP's Date header; for example, 0 becomes "Thu,
 * 01 Jan 1970 00:00:00 GMT". appendHttpDate writes into the caller's string so that writeHead can
 * reuse its buffer, and httpDate wraps it for a fresh string.
 */
#include "http/http_date.h"

#include <chrono>
#include <string_view>

namespace http {

void appendHttpDate(std::string& out, std::int64_t secondsSinceEpoch) {
    using namespace std::chrono;
    const sys_seconds moment{seconds(secondsSinceEpoch)};
    // floor rather than truncation puts a negative time on the day before, which keeps the time of
    // day within 0 to 23 hours.
    const auto day = floor<days>(moment);
    const year_month_day date{day};
    const hh_mm_ss time{moment - day};
    static constexpr std::string_view weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::string_view months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto twoDigits = [&out](long long value) {
        out += static_cast<char>('0' + value / 10 % 10);
        out += static_cast<char>('0' + value % 10);
    };
    // c_encoding numbers Sunday as 0, which matches the table's order.
    out += weekdays[weekday{day}.c_encoding()];
    out += ", ";
    twoDigits(static_cast<unsigned>(date.day()));
    out += ' ';
    out += months[static_cast<unsigned>(date.month()) - 1];
    out += ' ';
    const int year = static_cast<int>(date.year());
    // The year is written as two two-digit halves: 2024 becomes "20" then "24", and 999 becomes
    // "0999". This holds for years 0 to 9999.
    twoDigits(year / 100);
    twoDigits(year % 100);
    out += ' ';
    twoDigits(time.hours().count());
    out += ':';
    twoDigits(time.minutes().count());
    out += ':';
    twoDigits(static_cast<long long>(time.seconds().count()));
    out += " GMT";
}

std::string httpDate(std::int64_t secondsSinceEpoch) {
    std::string date;
    appendHttpDate(date, secondsSinceEpoch);
    return date;
}

} // namespace http
