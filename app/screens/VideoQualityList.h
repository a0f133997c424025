// The rows of the quality screen and what selecting one does, without a
// window: the row whose index equals "video_level" carries the check mark.
#pragma once

#include <QString>
#include <QStringList>

namespace trevalo {

class SettingsStore;

class VideoQualityList {
  public:
    // The settings key holding the recording quality (0, 1 or 2 here).
    static constexpr const char* kKey = "video_level";

    // Main thread. Reads "video_level" from `settings` (not owned; must
    // outlive the list).
    explicit VideoQualityList(SettingsStore& settings);

    // Any thread. The row titles, indexes 0, 1, 2.
    static QStringList rowTitles();
    // Main thread. The checked row as read at load or last selected (may be
    // outside 0..2 when the store holds another value).
    long long checkedRow() const { return checked_; }
    // Main thread. Selecting a row other than the checked one stores its
    // index under "video_level" and checks it; true when it did. Selecting
    // the checked row changes nothing.
    bool select(int row);

  private:
    SettingsStore& settings_;
    long long checked_ = 0;
};

}  // namespace trevalo
