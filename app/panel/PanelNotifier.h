// How the panel tells the user something outside its window: a local
// notification with the action "重新开启".
#pragma once

#include <string>

namespace trevalo {

class PanelNotifier {
  public:
    virtual ~PanelNotifier() = default;

    // Presents `body` at once. Main thread.
    virtual void present(const std::string& body);
};

}  // namespace trevalo
