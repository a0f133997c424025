/*
 * Keeps a mutex-guarded list of name and observer entries. Posting copies the matching observers
 * under the lock and calls them after releasing it, so an observer can add or remove observers
 * without deadlocking on the same mutex.
 */
#include "NotificationCenter.h"

#include <algorithm>

namespace trevalo {

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

NotificationCenter::Token NotificationCenter::addObserver(const std::string& name,
                                                          Observer observer) {
    std::lock_guard lock(mutex_);
    entries_.push_back({next_, name, std::move(observer)});
    // Tokens count up from 1, so each call returns a distinct one.
    return next_++;
}

void NotificationCenter::removeObserver(Token token) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [token](const Entry& e) { return e.token == token; });
}

void NotificationCenter::postNotification(const std::string& name) {
    std::vector<Observer> observers;
    {
        std::lock_guard lock(mutex_);
        for (const Entry& e : entries_) {
            if (e.name == name) observers.push_back(e.observer);
        }
    }
    for (const Observer& o : observers) o();
}

}  // namespace trevalo
