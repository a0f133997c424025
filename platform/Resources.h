// Files built into the program (images and other resources), by name.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace trevalo {

// The bytes of a built-in resource by its path below resources/, such as
// "icon_144.png" or "Settings.bundle/Root.plist"; empty when there
// is none of that name. Any thread; the bytes live as long as the program.
std::span<const uint8_t> resourceData(std::string_view name);

}  // namespace trevalo
