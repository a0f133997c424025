// Where the servers of the services are, what the application calls itself
// at Youku, and how long a request may take.
//
// Each address is a build setting, overridden by a key of the settings file,
// overridden by an environment variable (a non-empty value wins):
//   platform's web host        "platform_host"  TREVALO_PLATFORM_HOST  host[:port]
//   Youku open API             "youku_api"      TREVALO_YOUKU_API      host[:port], or a base
//                                                                      address with its scheme
//   Youku open-platform site   "youku_web"      TREVALO_YOUKU_WEB      host[:port]
//   Youku sign-up site         "youku_signup"   TREVALO_YOUKU_SIGNUP   host[:port]
// A host without a scheme is reached over HTTPS for the open API and over
// HTTP for the others; a value with "scheme://" is used as it stands.
// "http_timeout" is the seconds a request may take (30 when unset or not
// positive).
#pragma once

#include <QString>

#include <chrono>

namespace trevalo {

class SettingsStore;

class ServiceConfig {
  public:
    // Reads `settings` at each call; the store must outlive the object.
    explicit ServiceConfig(const SettingsStore& settings) : settings_(settings) {}

    // "http://" + the platform's web host + "/index.php/Data/". Any thread.
    QString platformBaseAddress() const;
    // The open API's base address without a trailing slash, e.g.
    // "https://openapi.example". Any thread.
    QString youkuApiBase() const;
    // "http://" + the open-platform site's host + "/": the OAuth2 redirect
    // address. Any thread.
    QString youkuRedirectAddress() const;
    // "http://" + the sign-up site's host + "/user_signup/". Any thread.
    QString youkuSignupAddress() const;
    // The time a request may take before it fails. Any thread.
    std::chrono::milliseconds requestTimeout() const;

    // The application's Youku OAuth2 credentials (build settings). Any thread.
    static QString youkuClientId();
    static QString youkuClientSecret();
    // The installed build's number (a build setting). Any thread.
    static int buildNumber();

  private:
    QString value(const char* key, const char* environment, const char* fallback) const;

    const SettingsStore& settings_;
};

}  // namespace trevalo
