// A short message over a screen: a rounded box (corner radius 5) with one
// line of text that hides itself 2 seconds after it is shown.
#pragma once

#include <QColor>
#include <QLabel>
#include <QTimer>

namespace trevalo {

class ToastView : public QLabel {
    Q_OBJECT

  public:
    static constexpr int kShowMs = 2000;

    // Main thread. Hidden until show(); the parent owns it.
    explicit ToastView(QWidget* parent);

    // Main thread. Shows `text` in `color`, centred in the parent, and hides
    // it kShowMs later; a second call restarts the time.
    void show(const QString& text, const QColor& color = Qt::white);

  private:
    QTimer hide_;
};

}  // namespace trevalo
