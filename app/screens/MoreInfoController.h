// The "更多" screen: the viewer download row, the quality row (pushes the
// quality screen), the version row, the "auto_save_to_library" switch and
// the choice of where the picture comes from ("capture_backend").
#pragma once

#include "BaseViewController.h"
#include "UrlOpener.h"

class QCheckBox;
class QComboBox;
class QTreeWidget;
class QTreeWidgetItem;

namespace trevalo {

class SettingsStore;

class MoreInfoController : public BaseViewController {
    Q_OBJECT

  public:
    // The settings key of the switch.
    static constexpr const char* kAutoSaveKey = "auto_save_to_library";
    // The settings key of the picture's source: "auto", "x11", "portal" or
    // "wlr".
    static constexpr const char* kBackendKey = "capture_backend";

    // Main thread. `settings` is not owned and must outlive the screen;
    // `opener` opens the store page. The parent or navigation controller
    // owns the screen.
    explicit MoreInfoController(SettingsStore& settings, UrlOpener opener = systemUrlOpener(),
                                QWidget* parent = nullptr);

    // The detail text of the quality row for a "video_level" value: "低",
    // "中" or "高"; empty outside 0..2. Any thread.
    static QString qualityDetailText(long long level);

    // Main thread. Reloads the table each time the screen is shown on top.
    void viewWillAppear() override;
    // Main thread. What tapping the row does (section, row as laid out).
    void selectRow(int section, int row);
    // Main thread. What flipping the switch does.
    void setAutoSave(bool on);

    // Main thread. The table and switch (owned by the screen), for tests.
    QTreeWidget* table() const { return table_; }
    QCheckBox* autoSaveSwitch() const { return autoSave_; }
    QComboBox* backendChoice() const { return backend_; }

  private:
    void reloadData();

    SettingsStore& settings_;
    UrlOpener opener_;
    QTreeWidget* table_ = nullptr;
    QCheckBox* autoSave_ = nullptr;
    QComboBox* backend_ = nullptr;
};

}  // namespace trevalo
