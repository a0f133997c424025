// What the service clients' tests share: an application object on a machine
// without a session bus (secrets then go to the file kept where no secret
// service runs), and keeping a secret before a test acts.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>

#include <string>

#include "FakeHttpServer.h"
#include "SecretStore.h"

namespace trevalo::test {

// The process's application object, made on first use. Main thread.
inline QCoreApplication* appWithoutSessionBus() {
    static int argc = 1;
    static char name[] = "trevalo-service-test";
    static char* argv[] = {name, nullptr};
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/trevalo-no-bus", 1);
    static auto* instance = new QCoreApplication(argc, argv);
    return instance;
}

// Keeps `value` under `key` and waits until it is kept. Main thread.
inline void keepSecret(SecretStore& secrets, const std::string& key, const std::string& value) {
    bool done = false;
    secrets.write(key, value, [&](const SecretStore::Result& r) {
        EXPECT_TRUE(r.ok) << r.error;
        done = true;
    });
    ASSERT_TRUE(spinUntil([&] { return done; }));
}

}  // namespace trevalo::test
