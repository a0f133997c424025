// A background view with 5-point rounded, clipping corners; show() unhides
// it and hides it again after 2 seconds.
#pragma once

#include <QTimer>
#include <QWidget>

namespace trevalo {

class CornerBackground : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kCornerRadius = 5;
    static constexpr int kVisibleMs = 2000;

    // Main thread. The parent owns the view.
    explicit CornerBackground(QWidget* parent = nullptr);

    // Main thread. Unhides the view and hides it again after 2 seconds; a
    // second call restarts the 2 seconds. Hides QWidget::show.
    void show();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    QTimer hideTimer_;
};

}  // namespace trevalo
