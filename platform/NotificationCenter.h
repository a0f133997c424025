// An in-process notification centre. Observers run on the posting thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace trevalo {

class NotificationCenter {
  public:
    using Observer = std::function<void()>;
    using Token = uint64_t;

    // The process-wide centre.
    static NotificationCenter& defaultCenter();

    // Calls `observer` for every later post of `name`. Any thread. Returns a
    // token for removeObserver.
    Token addObserver(const std::string& name, Observer observer);

    // No call starts after it returns. Any thread.
    void removeObserver(Token token);

    // Calls the observers of `name` on this thread, in the order they were
    // added. Any thread; an observer may add or remove observers.
    void postNotification(const std::string& name);

  private:
    struct Entry {
        Token token;
        std::string name;
        Observer observer;
    };
    std::mutex mutex_;
    std::vector<Entry> entries_;
    Token next_ = 1;
};

}  // namespace trevalo
