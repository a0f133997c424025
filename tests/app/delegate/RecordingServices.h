// The application's services with a real recorder on a private display and
// sound server, for tests that record through the window.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "AppFixture.h"
#include "CSScreenRecorder.h"
#include "RecorderBridge.h"

namespace trevalo::test {

// *recorder is set to the recorder, which the panel owns. Test thread.
inline AppDelegate::Services servicesRecording(AppFixture& f, const std::string& display,
                                               const std::string& audioServer,
                                               CSScreenRecorder** recorder) {
    std::filesystem::create_directories(f.panel.dir / "tmp");
    CSScreenRecorder::Options o;
    o.display = display;
    o.audioServer = audioServer;
    o.settings = &f.panel.settings;
    o.documents = f.panel.dir / "Documents";
    o.temporary = f.panel.dir / "tmp";
    auto owned = std::make_unique<CSScreenRecorder>(o);
    *recorder = owned.get();
    AppDelegate::Services services = f.services();
    services.panel.recorder = std::make_shared<RecorderBridge>(std::move(owned));
    return services;
}

}  // namespace trevalo::test
