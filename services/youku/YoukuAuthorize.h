// The Youku authorisation page: its address, and the authorisation code in
// the address it redirects to.
#pragma once

#include <QString>

#include <optional>

namespace trevalo {

class ServiceConfig;

// The open API's "/v2/oauth2/authorize" page for the application's client
// id, with "response_type=code", the redirect address and "state=xyz".
// Any thread.
QString youkuAuthorizeAddress(const ServiceConfig& config);

// The code in a redirected address: the text after the first "code=" up to
// the first "&state=xyz" (without one: up to the next "&" or "#", or the
// end). Nullopt when the address holds no "code=" or an empty code. Any
// thread.
std::optional<QString> authorizationCode(const QString& address);

}  // namespace trevalo
