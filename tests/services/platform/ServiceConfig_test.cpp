// Addresses from the build, the settings file and the environment, in
// that order of strength; the digest of passwords.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "Cryto.h"
#include "ServiceConfig.h"
#include "SettingsStore.h"
#include "TestSupport.h"

namespace trevalo {
namespace {

struct AddressCase {
    const char* name;
    const char* key;          // settings key
    const char* environment;  // variable
    // Adapts one ServiceConfig accessor to a single signature, so one test body serves all four
    // rows; the four functions below are the adapters.
    std::string (*address)(const ServiceConfig&);
    const char* fromSettings;  // value stored
    const char* expectSettings;
    const char* fromEnvironment;
    const char* expectEnvironment;
};

std::string platformBase(const ServiceConfig& c) {
    return c.platformBaseAddress().toStdString();
}
std::string youkuApi(const ServiceConfig& c) {
    return c.youkuApiBase().toStdString();
}
std::string youkuRedirect(const ServiceConfig& c) {
    return c.youkuRedirectAddress().toStdString();
}
std::string youkuSignup(const ServiceConfig& c) {
    return c.youkuSignupAddress().toStdString();
}

class ServiceAddresses : public ::testing::TestWithParam<AddressCase> {
  protected:
    // Runs even when an assertion ended the test early, so no case leaves its variable set for the
    // next parameter or test.
    void TearDown() override { unsetenv(GetParam().environment); }
    test::TempDir dir_;
};

TEST_P(ServiceAddresses, SettingsOverrideTheBuildAndTheEnvironmentOverridesBoth) {
    const AddressCase& c = GetParam();
    // Starts with no variable, in case the shell running the tests set one; otherwise the built-in
    // address below would not be seen.
    unsetenv(c.environment);
    SettingsStore settings(dir_ / "settings.ini");
    // The config is built once and read again after each change, so every accessor must look up
    // the settings and the environment on each call.
    const ServiceConfig config(settings);
    const std::string built = c.address(config);
    // With nothing stored and nothing in the environment the built-in address comes back; only the
    // .example part of it is required.
    EXPECT_NE(built.find(".example"), std::string::npos) << built;

    // setString takes the value first and the key second.
    settings.setString(c.fromSettings, c.key);
    EXPECT_EQ(c.address(config), c.expectSettings);

    // The third argument 1 makes setenv overwrite any earlier value; the environment now wins over
    // the stored setting.
    setenv(c.environment, c.fromEnvironment, 1);
    EXPECT_EQ(c.address(config), c.expectEnvironment);
    setenv(c.environment, "", 1);  // an empty variable counts as unset
    // The empty variable is skipped and the stored setting is used again, not the built-in
    // address.
    EXPECT_EQ(c.address(config), c.expectSettings);
}

// The lambda names each test after its row, as in
// Each/ServiceAddresses.SettingsOverrideTheBuildAndTheEnvironmentOverridesBoth/platform.
INSTANTIATE_TEST_SUITE_P(
    Each, ServiceAddresses,
    ::testing::Values(
        AddressCase{"platform", "platform_host", "TREVALO_PLATFORM_HOST", platformBase,
                    "media.example.net", "http://media.example.net/index.php/Data/",
                    "127.0.0.1:8080", "http://127.0.0.1:8080/index.php/Data/"},
        AddressCase{"youku_api", "youku_api", "TREVALO_YOUKU_API", youkuApi, "api.example.net/",
                    "https://api.example.net", "http://127.0.0.1:9000", "http://127.0.0.1:9000"},
        AddressCase{"youku_web", "youku_web", "TREVALO_YOUKU_WEB", youkuRedirect,
                    "open.example.net", "http://open.example.net/", "127.0.0.1:9001",
                    "http://127.0.0.1:9001/"},
        AddressCase{"youku_signup", "youku_signup", "TREVALO_YOUKU_SIGNUP", youkuSignup,
                    "www.example.net", "http://www.example.net/user_signup/", "127.0.0.1:9002",
                    "http://127.0.0.1:9002/user_signup/"}),
    [](const auto& info) { return std::string(info.param.name); });

// requestTimeout is 30 s by default and follows a positive http_timeout; a stored 0 counts as
// unset and gives 30 s again rather than a zero timeout.
TEST(ServiceConfig, TimeoutAndYoukuCredentials) {
    test::TempDir dir;
    SettingsStore settings(dir / "settings.ini");
    const ServiceConfig config(settings);
    EXPECT_EQ(config.requestTimeout(), std::chrono::seconds(30));
    settings.setInteger(5, "http_timeout");
    EXPECT_EQ(config.requestTimeout(), std::chrono::seconds(5));
    settings.setInteger(0, "http_timeout");
    EXPECT_EQ(config.requestTimeout(), std::chrono::seconds(30));

    // Both credentials are static, read without any settings, and pinned to exact values.
    EXPECT_EQ(ServiceConfig::youkuClientId().toStdString(), "c3d9e07a5b21f864");
    EXPECT_EQ(ServiceConfig::youkuClientSecret().toStdString(), "5ff50fa369b2250c59a7ab260962dfb9");
}

TEST(Cryto, Md5OfTheUtf8BytesIn32LowerCaseHexDigits) {
    // A null QString must hash like empty input; the non-ASCII entry is the one whose digest
    // depends on the byte encoding used before hashing.
    const std::pair<QString, std::string> known[] = {
        {QString(), "d41d8cd98f00b204e9800998ecf8427e"},
        {QStringLiteral("abc"), "900150983cd24fb0d6963f7d28e17f72"},
        {QStringLiteral("密码"), "a8105204604a0b11e916f3879aae3b0b"},
    };
    for (const auto& [text, digest] : known) EXPECT_EQ(md5Encrypt(text).toStdString(), digest);
    // 5000 characters is far longer than one 64-byte MD5 block; only the shape is checked: exactly
    // 32 characters, all lowercase hex.
    const std::string longer = md5Encrypt(QString(5000, QLatin1Char('x'))).toStdString();
    EXPECT_EQ(longer.size(), 32u);
    EXPECT_EQ(longer.find_first_not_of("0123456789abcdef"), std::string::npos) << longer;
}

}  // namespace
}  // namespace trevalo
