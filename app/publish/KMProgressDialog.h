// The upload's progress over a whole screen: a dimmed cover with a box that
// holds the title ("正在上传...", "完成" at 100), a bar, the percentage and a
// cancel button.
#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

namespace trevalo {

class KMProgressListener;

class KMProgressDialog : public QWidget {
    Q_OBJECT
  public:
    static inline const QString kUploadingTitle = QStringLiteral("正在上传...");
    static inline const QString kDoneTitle = QStringLiteral("完成");

    // Main thread. Covers `parent` (which owns it) while shown; hidden at
    // first.
    explicit KMProgressDialog(QWidget* parent);

    // Main thread. Not owned; may be null.
    void setListener(KMProgressListener* listener) { listener_ = listener; }

    // Main thread. Shows the dialog over the whole parent; the listener
    // hears onShowEvent. Showing it again does nothing.
    void showDialog();
    // Main thread. Hides the dialog and resets it (bar, "0%", title); the
    // listener hears onDismissEvent. Nothing when it is not showing.
    void dismiss();
    bool showing() const { return showing_; }

    // Main thread. Percent p: the bar at p/100, the label "p%", the title
    // "完成" at 100.
    void setProgress(int percent);

    QLabel* titleLabel() const { return title_; }
    QLabel* percentLabel() const { return percent_; }
    QProgressBar* bar() const { return bar_; }
    QPushButton* cancelButton() const { return cancel_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void reset();

    KMProgressListener* listener_ = nullptr;
    QLabel* title_;
    QProgressBar* bar_;
    QLabel* percent_;
    QPushButton* cancel_;
    bool showing_ = false;
};

}  // namespace trevalo
