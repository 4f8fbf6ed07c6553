// QUORVEX_DATE: the date and time the machine's DOS clock shows when it is switched on, as
// "YYYY-MM-DD" (midnight) or "YYYY-MM-DD HH:MM:SS" (a "T" may stand for the blank), within the
// years DOS can date (1980 to 2107). Without it the real clock starts from the host's local time
// and the stepped clock from a fixed moment (pc::Clock), so that a stepped run writes the same
// dates every time.
#pragma once
#include <cstdint>
#include <string>

namespace host {

// Seconds since 1970 of the moment, read as local time (DOS knows no time zones); false with
// a message for anything else.
bool ParseStartDate(const std::string& value, int64_t& wallSec, std::string& error);

}  // namespace host
