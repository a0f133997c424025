// The quality screen "视频质量": three rows, the stored quality checked.
// The row logic lives in VideoQualityList.
#pragma once

#include "BaseViewController.h"
#include "VideoQualityList.h"

class QListWidget;

namespace trevalo {

class SettingsStore;

class VideoQualityController : public BaseViewController {
    Q_OBJECT

  public:
    // Main thread. Reads "video_level" from `settings` (not owned; must
    // outlive the screen). The parent or navigation controller owns it.
    explicit VideoQualityController(SettingsStore& settings, QWidget* parent = nullptr);

    // Main thread. What tapping row `row` does: stores and reloads, or only
    // deselects when the row is already checked.
    void selectRow(int row);
    // Main thread. The table (owned by the screen), for tests.
    QListWidget* table() const { return table_; }

  private:
    void reloadData();

    VideoQualityList list_;
    QListWidget* table_ = nullptr;
};

}  // namespace trevalo
