#include "UrlOpener.h"

#include <QDesktopServices>

namespace trevalo {

// openUrl's result is ignored, so a URL that fails to open goes unreported.
UrlOpener systemUrlOpener() {
    return [](const QUrl& url) { QDesktopServices::openUrl(url); };
}

}  // namespace trevalo
