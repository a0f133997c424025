/*
 * Tests SettingsBundle::defaultsFromPlist, which turns a property list of preference entries into
 * a map from key to default value. plistWith wraps the given entries in the outer dict and its
 * PreferenceSpecifiers array. The tests check which entries are taken, that unreadable input gives
 * an empty map, and that the program's own rootPlist parses to defaults without any of the
 * application's own keys.
 */
#include "SettingsBundle.h"

#include <gtest/gtest.h>

#include "SettingsStore.h"
#include "TestSupport.h"

namespace trevalo {
namespace {

QByteArray plistWith(const QByteArray& specifiers) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\"><dict>"
           "<key>StringsTable</key><string>Root</string>"
           "<key>PreferenceSpecifiers</key><array>" +
           specifiers + "</array></dict></plist>";
}

TEST(SettingsBundle, TakesEveryEntryWithKeyAndDefault) {
    const QByteArray plist = plistWith(
        "<dict><key>Type</key><string>PSGroupSpecifier</string>"
        "<key>Title</key><string>Group</string></dict>"
        "<dict><key>Key</key><string>name</string><key>DefaultValue</key><string>Ann</string></"
        "dict>"
        "<dict><key>DefaultValue</key><true/><key>Key</key><string>on</string></dict>"
        "<dict><key>Key</key><string>off</string><key>DefaultValue</key><false/></dict>"
        "<dict><key>Key</key><string>count</string><key>DefaultValue</key><integer>7</integer>"
        "</dict>"
        "<dict><key>Key</key><string>ratio</string><key>DefaultValue</key><real>0.5</real></dict>"
        "<dict><key>Key</key><string>no_default</string><key>Type</key><string>X</string></dict>"
        "<dict><key>DefaultValue</key><string>no key</string></dict>"
        "<dict><key>Key</key><string>list</string><key>DefaultValue</key>"
        "<array><string>a</string></array></dict>");

    // Only entries with both Key and a string, boolean, integer or real DefaultValue are kept, in
    // whatever order the two appear. The group, no_default, the keyless entry and list, whose
    // default is an array, are left out. Integers come back as int64_t and reals as double.
    const SettingsBundle::Defaults expected = {
        {"name", std::string("Ann")}, {"on", true},   {"off", false},
        {"count", int64_t{7}},        {"ratio", 0.5},
    };
    EXPECT_EQ(SettingsBundle::defaultsFromPlist(plist), expected);
}

TEST(SettingsBundle, UnreadableListsGiveNoDefaults) {
    // The cases are empty input, non-XML, a plist without the outer dict, and one cut off
    // mid-entry. The last shows that a broken document drops even the complete entry before the
    // break.
    const QByteArray cases[] = {
        "", "not xml at all", "<plist><array/></plist>",
        plistWith("<dict><key>Key</key><string>a</string><key>DefaultValue</key>"
                  "<string>1</string></dict><dict><key>Key</key>"),  // cut short
    };
    for (const QByteArray& plist : cases) {
        EXPECT_TRUE(SettingsBundle::defaultsFromPlist(plist).empty()) << plist.toStdString();
    }
}

TEST(SettingsBundle, TheProgramCarriesItsOwnBundle) {
    const SettingsBundle::Defaults defaults =
        SettingsBundle::defaultsFromPlist(SettingsBundle::rootPlist());
    ASSERT_FALSE(defaults.empty());
    // None of the application's own keys depends on the bundle.
    for (const char* key : {"video_level", "record_orientation", "out_scale", "hide_tip",
                            "is_recording", "auto_save_to_library"}) {
        // Each of these keys must be absent from the bundle's defaults.
        EXPECT_EQ(defaults.count(key), 0u) << key;
    }
}

}  // namespace
}  // namespace trevalo
