/*
 * makeWebView loads a shared library on its first call and resolves a factory from it. It uses
 * that factory for every view. The outcome of that one load is kept in function statics: either
 * the factory or the failure message.
 */
#include "WebView.h"

#include <QCoreApplication>
#include <QLibrary>
#include <QStringList>

#include "Log.h"

namespace trevalo {
namespace {

using MakeWebView = WebView* (*)(QWidget*) noexcept;

const QString kModule = QStringLiteral("libtrevalo-web.so");
// The exported symbol must match MakeWebView: it takes the parent and is noexcept.
constexpr const char* kFactory = "trevalo_make_web_view";

// Next to the program (the build tree), then where it is installed.
MakeWebView loadModule(QString* error) {
    const QString dir = QCoreApplication::applicationDirPath();
    QStringList failures;
    for (const QString& path :
         {dir + u'/' + kModule, dir + QStringLiteral("/" TREVALO_WEB_MODULE_DIR "/") + kModule}) {
        // Destroying a QLibrary does not unload it, so the returned factory stays valid after this
        // loop.
        QLibrary library(path);
        if (!library.load()) {
            failures << library.errorString();
            continue;
        }
        if (auto make = reinterpret_cast<MakeWebView>(library.resolve(kFactory))) return make;
        failures << path + QStringLiteral(" has no ") + QLatin1String(kFactory);
    }
    *error =
        QStringLiteral("the web module cannot be loaded: ") + failures.join(QStringLiteral("; "));
    logLine("web", error->toStdString());
    return nullptr;
}

}  // namespace

WebView* makeWebView(QWidget* parent, QString* error) {
    // Loaded once; a module that failed to load is not tried again.
    static QString failure;
    // The static is set once. failure is declared first, so it is already filled when make holds
    // null.
    static const MakeWebView make = loadModule(&failure);
    if (!make) {
        *error = failure;
        return nullptr;
    }
    WebView* view = make(parent);
    // The module loaded but returned no view.
    if (!view) *error = QStringLiteral("the web view cannot be made");
    return view;
}

}  // namespace trevalo
