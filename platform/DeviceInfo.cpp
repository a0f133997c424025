/*
 * Maps a profile name to a DeviceInfo: "desktop" takes the screen's own pixel size, the emulated
 * names come from a fixed table, and profiles() lists the same names, desktop first.
 */
#include "DeviceInfo.h"

namespace trevalo::platform {
namespace {

struct Emulated {
    const char* name;
    DeviceInfo::Idiom idiom;
    double scale;
    double boundsWidth;
    double boundsHeight;
};

// Bounds are in points, portrait; an entry added here is accepted by forProfile and listed by
// profiles with no other change.
constexpr Emulated kEmulated[] = {
    {"phone750", DeviceInfo::Idiom::Phone, 2.0, 375, 667},
    {"phone3x", DeviceInfo::Idiom::Phone, 3.0, 414, 736},
    {"pad", DeviceInfo::Idiom::Pad, 2.0, 768, 1024},
};

constexpr const char* kDesktop = "desktop";

}  // namespace

std::optional<DeviceInfo> DeviceInfo::forProfile(const std::string& name, int screenWidth,
                                                 int screenHeight) {
    if (name == kDesktop) {
        DeviceInfo desktop;
        desktop.boundsWidth = screenWidth;
        desktop.boundsHeight = screenHeight;
        desktop.profile = name;
        // Left at the struct's defaults, so turnsWithOrientation stays false; a 1920 x 1080 screen
        // gives bounds 1920 x 1080.
        return desktop;  // phone idiom, scale 1, upright
    }
    for (const Emulated& e : kEmulated) {
        if (name == e.name)
            return DeviceInfo{e.idiom, e.scale, e.boundsWidth, e.boundsHeight, name, true};
    }
    // Any other name, the empty string included.
    return std::nullopt;
}

std::vector<std::string> DeviceInfo::profiles() {
    std::vector<std::string> names{kDesktop};
    for (const Emulated& e : kEmulated) names.emplace_back(e.name);
    return names;
}

}  // namespace trevalo::platform
