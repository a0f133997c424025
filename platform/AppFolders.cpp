/*
 * Picks the application's root folder from environment variables, falling back to the current
 * directory without HOME, and derives the documents and temporary folders under it, creating them
 * on demand.
 */
#include "AppFolders.h"

#include <cstdlib>

namespace trevalo {
namespace {

std::filesystem::path created(std::filesystem::path dir) {
    std::error_code ec;
    // A creation failure is ignored through the error code, so the path comes back either way and
    // may name a missing folder.
    std::filesystem::create_directories(dir, ec);
    return dir;
}

}  // namespace

std::filesystem::path AppFolders::home() {
    if (const char* home = std::getenv("TREVALO_HOME"); home && *home) return home;
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) {
        return std::filesystem::path(data) / "trevalo";
    }
    const char* user = std::getenv("HOME");
    return std::filesystem::path(user && *user ? user : ".") / ".local/share/trevalo";
}

std::filesystem::path AppFolders::documents() {
    return created(home() / "Documents");
}

std::filesystem::path AppFolders::temporary() {
    return created(home() / "tmp");
}

}  // namespace trevalo
