// The maker's addresses opened by the "更多" and about screens. Settings of
// the build (CMake cache variables TREVALO_VIEWER_STORE_PAGE,
// TREVALO_WEB_SITE, TREVALO_SUPPORT_EMAIL, TREVALO_TELEPHONE); the defaults
// are placeholders to replace for a release.
#pragma once

namespace trevalo::maker {

// Store page of the maker's viewer application.
inline constexpr const char* kViewerStorePage = TREVALO_VIEWER_STORE_PAGE;
// The maker's web site.
inline constexpr const char* kWebSite = TREVALO_WEB_SITE;
// The support e-mail address (opened as a mailto: URL).
inline constexpr const char* kSupportEmail = TREVALO_SUPPORT_EMAIL;
// The business telephone number (dialled as a tel: URL).
inline constexpr const char* kTelephone = TREVALO_TELEPHONE;

}  // namespace trevalo::maker
