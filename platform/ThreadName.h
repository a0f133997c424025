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

// Names the calling thread for the scope, then gives it its name back: the
// threads a library starts meanwhile inherit the name. Calling thread only.
class ScopedThreadName {
  public:
    explicit ScopedThreadName(const char* name) {
        pthread_getname_np(pthread_self(), saved_, sizeof saved_);
        setThreadName(name);
    }
    ~ScopedThreadName() { pthread_setname_np(pthread_self(), saved_); }
    ScopedThreadName(const ScopedThreadName&) = delete;
    ScopedThreadName& operator=(const ScopedThreadName&) = delete;

  private:
    char saved_[16] = {};
};

}  // namespace trevalo
