/*
 * Formats times and durations as text, and asks reachability whether a network is up.
 */
#include "Utils.h"

#include <cstdio>
#include <ctime>

#include "Reachability.h"

namespace trevalo {

bool Utils::isNetwrokActive() {
    return networkReachable();
}

std::string Utils::dateString() {
    return dateString(std::chrono::system_clock::now());
}

std::string Utils::dateString(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[16];
    std::strftime(text, sizeof text, "%y%m%d%I%M%S", &tm);
    return text;
}

std::string Utils::timeFormat(long long seconds) {
    char text[32];
    // E.g. 3725 gives 01:02:05, and 360000 gives 100:00:00.
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", seconds / 3600, seconds % 3600 / 60,
                  seconds % 60);
    return text;
}

std::string Utils::timeFormat2(long long seconds) {
    char text[64];
    // E.g. 3725 gives 1小时2分5秒, 65 gives 1分5秒 and 59 gives 59秒; 3600 keeps the zero fields as
    // 1小时0分0秒.
    if (seconds >= 3600) {
        std::snprintf(text, sizeof text, "%lld小时%lld分%lld秒", seconds / 3600,
                      seconds % 3600 / 60, seconds % 60);
    } else if (seconds < 60) {
        std::snprintf(text, sizeof text, "%lld秒", seconds);
    } else {
        std::snprintf(text, sizeof text, "%lld分%lld秒", seconds / 60, seconds % 60);
    }
    return text;
}

}  // namespace trevalo
