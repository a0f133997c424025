/*
 * Checks the device profiles DeviceInfo knows. Given the screen's size, each named profile yields
 * an idiom, a scale, and bounds in points, plus whether the orientation choice turns the picture.
 * Scale times bounds gives the recorded picture's size in pixels. Unknown names yield no value,
 * and only the desktop profile takes its bounds from the screen passed in.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DeviceInfo.h"

namespace trevalo::platform {
namespace {

struct ProfileCase {
    const char* name;
    DeviceInfo::Idiom idiom;
    double scale;
    double boundsWidth, boundsHeight;
    // For example, phone750 gives int(2.0 x 375) = 750 by int(2.0 x 667) = 1334.
    int pixelsWidth, pixelsHeight;  // scale x bounds
    bool turns;                     // the orientation choice turns the picture
};

void PrintTo(const ProfileCase& c, std::ostream* os) {
    *os << c.name;
}

class DeviceInfoProfiles : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(DeviceInfoProfiles, GiveIdiomScaleAndBoundsOnA1280x720Screen) {
    const ProfileCase& c = GetParam();
    const auto info = DeviceInfo::forProfile(c.name, 1280, 720);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->profile, c.name);
    EXPECT_EQ(info->idiom, c.idiom);
    EXPECT_EQ(info->scale, c.scale);
    EXPECT_EQ(info->boundsWidth, c.boundsWidth);
    EXPECT_EQ(info->boundsHeight, c.boundsHeight);
    // int() truncates the product, so the listed scale and bounds must multiply out to these exact
    // pixel counts.
    EXPECT_EQ(int(info->scale * info->boundsWidth), c.pixelsWidth);
    EXPECT_EQ(int(info->scale * info->boundsHeight), c.pixelsHeight);
    EXPECT_EQ(info->turnsWithOrientation, c.turns);
}

INSTANTIATE_TEST_SUITE_P(
    All, DeviceInfoProfiles,
    ::testing::Values(
        // a desktop screen is always recorded upright
        ProfileCase{"desktop", DeviceInfo::Idiom::Phone, 1.0, 1280, 720, 1280, 720, false},
        ProfileCase{"phone750", DeviceInfo::Idiom::Phone, 2.0, 375, 667, 750, 1334, true},
        ProfileCase{"phone3x", DeviceInfo::Idiom::Phone, 3.0, 414, 736, 1242, 2208, true},
        ProfileCase{"pad", DeviceInfo::Idiom::Pad, 2.0, 768, 1024, 1536, 2048, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceInfo, ListsExactlyTheProfilesItKnows) {
    EXPECT_EQ(DeviceInfo::profiles(),
              (std::vector<std::string>{"desktop", "phone750", "phone3x", "pad"}));
    // Names must match exactly: the empty name, a different case and a prefix of a known name all
    // give no profile.
    for (const char* unknown : {"", "Desktop", "phone", "tv"}) {
        EXPECT_FALSE(DeviceInfo::forProfile(unknown, 1280, 720).has_value()) << unknown;
    }
}

TEST(DeviceInfo, DesktopBoundsFollowTheScreen) {
    // A portrait screen of 1080 x 1920 comes back unturned as the desktop bounds.
    const auto info = DeviceInfo::forProfile("desktop", 1080, 1920);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->boundsWidth, 1080);
    EXPECT_EQ(info->boundsHeight, 1920);
}

}  // namespace
}  // namespace trevalo::platform
