// An image view that stretches its image sideways: the left and right caps
// keep their width, the middle column is stretched over the rest.
#pragma once

#include <QPixmap>
#include <QRectF>
#include <QWidget>

namespace trevalo {

class StretchImageView : public QWidget {
  public:
    // Main thread. Shows `image` with caps of `cap` points; the parent owns
    // the view.
    StretchImageView(const QPixmap& image, int cap, QWidget* parent);

    // Main thread. The frame in the parent's coordinates, in points; the
    // widget covers it rounded to whole points.
    QRectF frame() const { return frame_; }
    void setFrame(const QRectF& frame);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QPixmap image_;
    int cap_;
    QRectF frame_;
};

}  // namespace trevalo
