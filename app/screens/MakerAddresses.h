// The maker's addresses opened by the "更多" and about screens. Build
// settings: replace the placeholders for a release.
#pragma once

namespace trevalo::maker {

// Store page of the maker's viewer application.
inline constexpr const char* kViewerStorePage = "https://trevalo.example/app";
// The maker's web site.
inline constexpr const char* kWebSite = "https://trevalo.example";
// The support e-mail address (opened as a mailto: URL).
inline constexpr const char* kSupportEmail = "support@trevalo.example";
// The business telephone number (dialled as a tel: URL).
inline constexpr const char* kTelephone = "+00 000 0000";

}  // namespace trevalo::maker
