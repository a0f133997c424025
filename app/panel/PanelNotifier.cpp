/*
 * Presents a panel message as a local notification that carries a fixed action label.
 */
#include "PanelNotifier.h"

#include "LocalNotification.h"

namespace trevalo {

void PanelNotifier::present(const std::string& body) {
    LocalNotification::present(body, "重新开启");
}

}  // namespace trevalo
