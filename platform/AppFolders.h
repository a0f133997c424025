// The application's folders. TREVALO_HOME relocates all of them, the settings
// store included. Any thread.
#pragma once

#include <filesystem>

namespace trevalo {

class AppFolders {
  public:
    // $TREVALO_HOME, else $XDG_DATA_HOME/trevalo, else ~/.local/share/trevalo.
    static std::filesystem::path home();
    // home()/Documents, created when missing: the recordings.
    static std::filesystem::path documents();
    // home()/tmp, created when missing: files of the encoder path.
    static std::filesystem::path temporary();
};

}  // namespace trevalo
