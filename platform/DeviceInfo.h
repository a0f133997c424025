// The device the recorder believes it runs on: idiom, screen scale and
// bounds in points. On a desktop: the phone idiom, scale 1.0 and the X
// screen's size, so the capture is the screen at its native size, and the
// picture is always upright: the stored orientation choice turns no desktop
// screen. Emulated profiles scale the real screen into the capture size of
// a phone or a pad and turn it as such a device would.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace trevalo::platform {

struct DeviceInfo {
    enum class Idiom { Phone = 0, Pad = 1 };

    Idiom idiom = Idiom::Phone;
    double scale = 1.0;
    double boundsWidth = 0;             // points, portrait
    double boundsHeight = 0;            // points, portrait
    std::string profile;                // "desktop", "phone750", "phone3x", "pad"
    bool turnsWithOrientation = false;  // the orientation choice turns the picture

    // The profile for a screen of screenWidth x screenHeight pixels:
    //   "desktop"  phone idiom, scale 1, bounds = the screen's pixels, upright
    //   "phone750" phone idiom, scale 2, bounds 375 x 667 (750 x 1334), turns
    //   "phone3x"  phone idiom, scale 3, bounds 414 x 736, turns
    //   "pad"      pad idiom, scale 2, bounds 768 x 1024, turns
    // nullopt for an unknown name. Any thread.
    static std::optional<DeviceInfo> forProfile(const std::string& name, int screenWidth,
                                                int screenHeight);

    // The names forProfile accepts, "desktop" first. Any thread.
    static std::vector<std::string> profiles();
};

}  // namespace trevalo::platform
