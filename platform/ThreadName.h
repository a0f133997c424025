// Names the calling thread, so that per-thread processor time can be read
// from /proc (ps -L, top -H). Linux keeps the first 15 bytes.
#pragma once

#include <pthread.h>

#include <cstring>

namespace trevalo {

// Any thread; `name` is copied.
inline void setThreadName(const char* name) {
    char shortName[16] = {};
    std::strncpy(shortName, name, sizeof shortName - 1);
    pthread_setname_np(pthread_self(), shortName);
}

}  // namespace trevalo
