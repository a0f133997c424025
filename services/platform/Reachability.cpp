#include "Reachability.h"

#include <QNetworkInformation>

namespace trevalo {

bool networkReachable() {
    if (!QNetworkInformation::instance() &&
        !QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        return true;  // no way to tell: assume a connection
    }
    return QNetworkInformation::instance()->reachability() !=
           QNetworkInformation::Reachability::Disconnected;
}

}  // namespace trevalo
