// A spinner: twelve spokes turning while it animates; hidden when stopped.
#pragma once

#include <QTimer>
#include <QWidget>

namespace trevalo {

class ActivityIndicatorView : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kSide = 37;

    // Main thread. Stopped and hidden, `side` points square; the parent owns
    // the view.
    explicit ActivityIndicatorView(QWidget* parent = nullptr, int side = kSide);

    // Main thread. Shows the spinner and turns it / stops and hides it.
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return timer_.isActive(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QTimer timer_;
    int step_ = 0;
};

}  // namespace trevalo
