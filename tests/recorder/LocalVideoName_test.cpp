/*
 * Checks how the recorder names local videos: a yymmdd day prefix from the clock in Options, then
 * a counter of at least three digits and .mp4. Each test sets a fixed local time through
 * optionsAt, whose lambda reads the caller's variable, so assigning that variable between calls
 * moves the recorder's clock without building a new recorder. The counter and the day's first date
 * live in the SettingsStore, and names already in the documents folder can push the counter up.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fstream>

#include "CSScreenRecorder.h"
#include "SettingsStore.h"
#include "TestSupport.h"

namespace trevalo {
namespace {

using Clock = std::chrono::system_clock;

// Local time y-m-d h:00.
Clock::time_point at(int year, int month, int day, int hour) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_isdst = -1;
    // A tm_isdst of -1 lets mktime decide daylight saving itself, so the hour given stays the
    // local hour in any zone.
    return Clock::from_time_t(std::mktime(&tm));
}

class LocalVideoName : public ::testing::Test {
  protected:
    // Options whose clock reads `now` at every call.
    CSScreenRecorder::Options optionsAt(const Clock::time_point& now) {
        CSScreenRecorder::Options options;
        options.settings = &settings_;
        // Here now names the caller's variable, so the lambda sees every later assignment to it;
        // that variable must outlive the recorder.
        options.clock = [&now] { return now; };
        options.documents = dir_.path();
        return options;
    }

    test::TempDir dir_{"recorder-names"};
    // Members are built in declaration order, so dir_ exists before the store is given a path
    // inside it.
    SettingsStore settings_{dir_ / "settings.ini"};
};

TEST_F(LocalVideoName, CountsWithinADayAndRestartsOnTheNext) {
    Clock::time_point now = at(2026, 12, 6, 9);
    CSScreenRecorder recorder(optionsAt(now));
    EXPECT_EQ(recorder.localVideoName(), "261206001.mp4");
    EXPECT_EQ(settings_.dateForKey("last_date"), now);
    const auto firstOfDay = now;
    now = at(2026, 12, 6, 23);
    EXPECT_EQ(recorder.localVideoName(), "261206002.mp4");
    EXPECT_EQ(settings_.dateForKey("last_date"), firstOfDay);  // the day's first recording
    now = at(2026, 12, 7, 0);
    EXPECT_EQ(recorder.localVideoName(), "261207001.mp4");
    EXPECT_EQ(settings_.dateForKey("last_date"), now);
    // Back to 1: the counter restarted with the new day.
    EXPECT_EQ(settings_.integerForKey("number_index"), 1);
}

// A lost settings file or another instance's recordings: the names already
// in the folder for the day push the counter past them.
TEST_F(LocalVideoName, SkipsTheDaysNamesAlreadyInTheFolder) {
    const Clock::time_point now = at(2026, 12, 6, 9);
    for (const char* name : {"261206005.mp4", "261206abc.mp4", "261205009.mp4", "2612061000.mp4x",
                             "261206012.mov"}) {
        std::ofstream(dir_ / name) << "x";
    }
    CSScreenRecorder recorder(optionsAt(now));
    EXPECT_EQ(recorder.localVideoName(), "261206006.mp4");
    std::ofstream(dir_ / "2612061234.mp4") << "x";
    EXPECT_EQ(recorder.localVideoName(), "2612061235.mp4");
}

TEST_F(LocalVideoName, ACounterWithoutADateGoesOnAndBeyondThreeDigits) {
    const Clock::time_point now = at(2027, 1, 31, 12);
    CSScreenRecorder recorder(optionsAt(now));
    settings_.setInteger(7, "number_index");
    // A count of 7 with no stored date goes on to 8 and stores now as the day's date.
    EXPECT_EQ(recorder.localVideoName(), "270131008.mp4");
    EXPECT_EQ(settings_.dateForKey("last_date"), now);
    settings_.setInteger(999, "number_index");
    // 999 + 1 is written in full, with four digits.
    EXPECT_EQ(recorder.localVideoName(), "2701311000.mp4");
}

}  // namespace
}  // namespace trevalo
