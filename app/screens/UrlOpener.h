// The way screens open URLs (web pages, mailto:, tel:). Injectable so tests
// can record the URLs instead of opening them.
#pragma once

#include <QUrl>
#include <functional>

namespace trevalo {

using UrlOpener = std::function<void(const QUrl& url)>;

// An opener that hands the URL to QDesktopServices::openUrl. Main thread;
// the caller owns the returned function.
UrlOpener systemUrlOpener();

}  // namespace trevalo
