/*
 * Checks the Utils time texts. timeFormat gives hours, minutes and seconds with two-digit fields,
 * and hours may grow past two digits. timeFormat2 gives spoken units and drops leading zero units.
 * dateString gives a twelve-character stamp. The cases cover the unit boundaries at 59, 60, 3599
 * and 3600 seconds.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "Utils.h"

namespace trevalo {
namespace {

struct FormatCase {
    long long seconds;
    const char* clock;   // timeFormat
    const char* spoken;  // timeFormat2
};

void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.seconds << " s";
}

class TimeFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(TimeFormats, ClockAndSpokenForms) {
    EXPECT_EQ(Utils::timeFormat(GetParam().seconds), GetParam().clock);
    EXPECT_EQ(Utils::timeFormat2(GetParam().seconds), GetParam().spoken);
}

INSTANTIATE_TEST_SUITE_P(Seconds, TimeFormats,
                         ::testing::Values(FormatCase{0, "00:00:00", "0秒"},
                                           FormatCase{59, "00:00:59", "59秒"},
                                           FormatCase{60, "00:01:00", "1分0秒"},
                                           FormatCase{3599, "00:59:59", "59分59秒"},
                                           FormatCase{3600, "01:00:00", "1小时0分0秒"},
                                           FormatCase{3725, "01:02:05", "1小时2分5秒"},
                                           FormatCase{7201, "02:00:01", "2小时0分1秒"},
                                           FormatCase{360000, "100:00:00", "100小时0分0秒"}));

// Local time y-m-d h:mi:s.
std::chrono::system_clock::time_point at(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // With -1, mktime decides daylight saving itself, so the point matches local wall time in any
    // zone.
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

TEST(DateString, TwelveHourClockWithoutMarker) {
    // 13:05:09 gives 01 with no marker and 00:30 gives 12: yymmdd, then hhmmss on a twelve-hour
    // clock.
    EXPECT_EQ(Utils::dateString(at(2026, 12, 6, 13, 5, 9)), "261206010509");
    EXPECT_EQ(Utils::dateString(at(2026, 12, 6, 0, 30, 0)), "261206123000");
    EXPECT_EQ(Utils::dateString(at(2027, 1, 2, 12, 0, 1)), "270102120001");
    // Without an argument the stamp uses the current time, so only its length is checked.
    EXPECT_EQ(Utils::dateString().size(), 12u);
}

}  // namespace
}  // namespace trevalo
