// The region to record, drawn with the mouse: a full-screen overlay over a
// still picture of the screen, darkened except for the region being drawn,
// with its size beside it. Escape or a right click gives up.
#pragma once

#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QWidget>

namespace trevalo {

class AreaPicker : public QWidget {
    Q_OBJECT

  public:
    // Main thread. `screen` is the picture of the screen, in its own
    // pixels; the overlay may be shown at another size (a scaled desktop).
    explicit AreaPicker(QPixmap screen, QWidget* parent = nullptr);

    // Main thread. The region in the picture's pixels for a rectangle drawn
    // on the overlay.
    QRect toScreen(const QRect& drawn) const;

  signals:
    // The region drawn, in the picture's pixels (at least 2 x 2). The
    // overlay closes itself before either signal.
    void picked(const QRect& region);
    void cancelled();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void giveUp();

    QPixmap screen_;
    QPoint from_;
    QRect drawn_;  // overlay coordinates; empty while nothing is drawn
    bool dragging_ = false;
};

}  // namespace trevalo
