// The authorisation page's address and the code in a redirected address.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ServiceConfig.h"
#include "SettingsStore.h"
#include "TestSupport.h"
#include "YoukuAuthorize.h"

namespace trevalo {
namespace {

// youku_api becomes the https authorize endpoint and youku_web the http redirect address with a
// trailing slash. The client id and the state come from the code under test.
TEST(YoukuAuthorize, TheAddressCarriesTheClientIdTheRedirectAddressAndTheState) {
    test::TempDir dir;
    SettingsStore settings(dir / "settings.ini");
    settings.setString("api.example.net", "youku_api");
    settings.setString("open.example.net", "youku_web");
    EXPECT_EQ(youkuAuthorizeAddress(ServiceConfig(settings)).toStdString(),
              "https://api.example.net/v2/oauth2/authorize?client_id=c3d9e07a5b21f864"
              "&response_type=code&redirect_uri=http://open.example.net/&state=xyz");
}

TEST(YoukuAuthorize, TheCodeLiesBetweenCodeAndTheState) {
    // The cases cover a code before or after the state, a repeated code where the first one wins,
    // and a code at the end, before another parameter or before a fragment. An empty code, no code
    // at all and an empty address give nothing.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"http://open.example.net/?code=ABC&state=xyz", "ABC"},
        {"http://open.example.net/?state=xyz&code=ABC", "ABC"},
        {"http://open.example.net/?code=ABC&state=xyz&code=DEF", "ABC"},
        {"http://open.example.net/?code=ABC", "ABC"},
        {"http://open.example.net/?code=ABC&other=1", "ABC"},
        {"http://open.example.net/?code=ABC#top", "ABC"},
        {"http://open.example.net/?code=&state=xyz", std::nullopt},
        {"http://open.example.net/login?next=home", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [address, code] : cases) {
        const auto found = authorizationCode(QString::fromUtf8(address));
        // Converts the found QString so the two optionals compare as std::string, and prints the
        // address when they differ.
        EXPECT_EQ(found ? std::optional<std::string>(found->toStdString()) : std::nullopt, code)
            << address;
    }
}

}  // namespace
}  // namespace trevalo
