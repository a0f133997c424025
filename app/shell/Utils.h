// Small helpers used across the application's screens.
#pragma once

#include <chrono>
#include <string>

namespace trevalo {

class Utils {
  public:
    // True unless the system reports that no network is reachable (an
    // unknown state counts as reachable). Main thread, with an application
    // object.
    static bool isNetwrokActive();

    // The time as "yyMMddhhmmss" with the hour on the 12-hour clock (01 to
    // 12) and no AM/PM marker; the current time without an argument.
    static std::string dateString();
    static std::string dateString(std::chrono::system_clock::time_point when);

    // Whole seconds as "HH:MM:SS" (hours are not limited to two digits).
    static std::string timeFormat(long long seconds);

    // Whole seconds as "h小时m分s秒", "m分s秒" or "s秒".
    static std::string timeFormat2(long long seconds);
};

}  // namespace trevalo
