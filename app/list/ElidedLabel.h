// A one-line label that keeps its full text but paints it shortened in the
// middle ("screen-20…02.mp4") when it does not fit, so a file's extension
// stays visible.
#pragma once

#include <QLabel>

namespace trevalo {

class ElidedLabel : public QLabel {
    Q_OBJECT

  public:
    // Main thread. The parent owns the label.
    explicit ElidedLabel(QWidget* parent = nullptr);

    // Main thread. The text as painted at the label's current width.
    QString shownText() const;

    // Main thread; the layout. No minimum width: the row, not the text,
    // decides how wide the label is.
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace trevalo
