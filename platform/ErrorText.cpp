#include "ErrorText.h"

#include <cerrno>
#include <cstring>

extern "C" {
#include <libavutil/error.h>
}

namespace trevalo {

std::string systemErrorText(int error) {
    if (error == ENOSPC) return "磁盘空间不足";
    char buf[256];
    return strerror_r(error, buf, sizeof buf);
}

std::string mediaErrorText(int code) {
    // libavformat passes system errors on as their negative errno value.
    if (code < 0 && code > -4096) return systemErrorText(-code);
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

}  // namespace trevalo
