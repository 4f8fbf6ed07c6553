/*
 * Checks a date setting and turns it into seconds since 1970 by converting it to a time and back.
 */
#include "platform/host/startdate.h"

#include <cstdio>
#include <ctime>

namespace host {

bool ParseStartDate(const std::string& value, int64_t& wallSec, std::string& error) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    char sep = 0, end = 0;
    // The last %c catches anything after the seconds as an eighth field. The size checks refuse
    // short forms: 1999-1-2 scans as three fields but has 8 characters, not 10.
    int fields = std::sscanf(value.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%c", &year, &month, &day, &sep, &hour,
                             &minute, &second, &end);
    bool dateOnly = fields == 3 && value.size() == 10;
    bool full = fields == 7 && (sep == ' ' || sep == 'T') && value.size() == 19;
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    std::tm back{};
    // timegm applies no time zone and normalises t in place, so the comparison below uses the
    // scanned numbers instead of t.
    time_t sec = timegm(&t);
    // A day or time that does not exist (February 30th, 25:00) comes back as another one.
    bool real = (dateOnly || full) && gmtime_r(&sec, &back) && back.tm_year == year - 1900 &&
                back.tm_mon == month - 1 && back.tm_mday == day && back.tm_hour == hour && back.tm_min == minute &&
                back.tm_sec == second;
    if (!real || year < 1980 || year > 2107) {
        error = "QUORVEX_DATE=" + value + ": want YYYY-MM-DD or YYYY-MM-DD HH:MM:SS, from 1980 to 2107";
        return false;
    }
    wallSec = static_cast<int64_t>(sec);
    return true;
}

}  // namespace host
