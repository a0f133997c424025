/*
 * Checks a settings store kept in a file. Typed values set through it must read back the same from
 * a new store on that file after synchronize. Keys never written read as false, 0, an empty string
 * or no date. Defaults given to registerDefaults answer reads but are not stored. The fixture
 * gives each test its own folder under the temporary directory, named from the process id and test
 * name, and removes it afterwards.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "SettingsStore.h"

namespace trevalo {
namespace {

class SettingsStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("settings-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path file() const { return dir_ / "settings.ini"; }

    std::filesystem::path dir_;
};

TEST_F(SettingsStoreTest, UnwrittenKeysReadAsFalseZeroOrNothing) {
    SettingsStore store(file());
    EXPECT_FALSE(store.boolForKey("hide_tip"));
    EXPECT_EQ(store.integerForKey("video_level"), 0);
    EXPECT_EQ(store.stringForKey("1_name"), "");
    EXPECT_FALSE(store.dateForKey("last_date").has_value());
    EXPECT_FALSE(store.hasKey("video_level"));
}

TEST_F(SettingsStoreTest, ValuesSurviveANewStoreOnTheSameFile) {
    // The trailing 123 ms make the equality check after reloading fail if the date comes back at
    // less than millisecond precision.
    const auto when =
        std::chrono::system_clock::time_point(std::chrono::milliseconds(1765584000123));
    {
        SettingsStore store(file());
        store.setInteger(2, "video_level");
        store.setBool(true, "record_orientation");
        store.setBool(false, "hide_tip");
        // The value mixes non-ASCII text with spaces, '=' and ';', and it must come back unchanged
        // through the file.
        store.setString("名字 with spaces=and;signs", "1_name");
        store.setDate(when, "last_date");
        store.setInteger(3, "number_index");
        // The key is set and then removed, so after reloading hasKey must report it gone rather
        // than stored as 3.
        store.removeObjectForKey("number_index");
        store.synchronize();
    }
    SettingsStore again(file());
    EXPECT_EQ(again.integerForKey("video_level"), 2);
    EXPECT_TRUE(again.boolForKey("video_level"));  // any non-zero value counts
    EXPECT_TRUE(again.boolForKey("record_orientation"));
    EXPECT_EQ(again.integerForKey("record_orientation"), 1);
    EXPECT_FALSE(again.boolForKey("hide_tip"));
    EXPECT_TRUE(again.hasKey("hide_tip"));
    EXPECT_EQ(again.stringForKey("1_name"), "名字 with spaces=and;signs");
    EXPECT_EQ(again.dateForKey("last_date"), when);
    EXPECT_FALSE(again.hasKey("number_index"));
}

TEST_F(SettingsStoreTest, RegisteredDefaultsAreReadButNeverWritten) {
    {
        SettingsStore store(file());
        store.registerDefaults({{"auto_save_to_library", true}, {"out_scale", int64_t{2}}});
        EXPECT_TRUE(store.boolForKey("auto_save_to_library"));
        EXPECT_EQ(store.integerForKey("out_scale"), 2);
        store.setInteger(1, "out_scale");  // a stored value wins
        EXPECT_EQ(store.integerForKey("out_scale"), 1);
        store.synchronize();
    }
    SettingsStore again(file());
    // This key only ever had a registered default, so a new store on the same file does not have
    // it.
    EXPECT_FALSE(again.hasKey("auto_save_to_library"));
    EXPECT_EQ(again.integerForKey("out_scale"), 1);
}

TEST_F(SettingsStoreTest, ReadersOnOtherThreadsSeeWholeValues) {
    SettingsStore store(file());
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            while (!done) {
                const int64_t v = store.integerForKey("video_level");
                // The writer stores only 0, 1 and 2, so any other value read here would be one
                // that was only partly written.
                if (v != 0 && v != 1 && v != 2) ++bad;
            }
        });
    }
    for (int i = 0; i < 2000; ++i) store.setInteger(i % 3, "video_level");
    done = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace trevalo
