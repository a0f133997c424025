// Texts for system and libavformat error codes, as the user reads them.
#pragma once

#include <string>

namespace trevalo {

// The system's text for errno value `error`; a full disk reads "磁盘空间不足".
// Any thread.
std::string systemErrorText(int error);

// The text of a libavformat error code: a negative errno value as
// systemErrorText gives it, else FFmpeg's own text. Any thread.
std::string mediaErrorText(int code);

}  // namespace trevalo
