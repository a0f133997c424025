// A thumb of the range slider: a square image that follows the pointer
// sideways between two limits and tells its delegate after each move.
#pragma once

#include <QPixmap>
#include <QPointF>
#include <QWidget>

namespace trevalo {

class HXLDraggableButtonDelegate;

class HXLDraggableButton : public QWidget {
    Q_OBJECT

  public:
    // Main thread. The parent owns the thumb.
    explicit HXLDraggableButton(QWidget* parent = nullptr);

    // Main thread. The smallest and largest x of the thumb's left edge, in
    // the parent's points.
    float limitLeft() const { return limitLeft_; }
    void setLimitLeft(float limit) { limitLeft_ = limit; }
    float limitRight() const { return limitRight_; }
    void setLimitRight(float limit) { limitRight_ = limit; }

    // Main thread. The x of the left edge in the parent's points; the widget
    // sits at it rounded to a whole point.
    double originX() const { return originX_; }
    void setOriginX(double x);

    // Main thread. Where the current press began, in the thumb's points.
    QPointF startLocation() const { return startLocation_; }

    // Main thread. The image shown over the whole thumb.
    const QPixmap& image() const { return image_; }
    void setImage(const QPixmap& image);

    // Main thread. A number the owner keeps on the thumb.
    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }

    // Main thread. Not owned; may be null.
    HXLDraggableButtonDelegate* delegate() const { return delegate_; }
    void setDelegate(HXLDraggableButtonDelegate* delegate) { delegate_ = delegate; }

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    // The pointer's x in the thumb's points, measured from originX.
    double touchX(const QMouseEvent* event) const;

    QPointF startLocation_;
    float limitLeft_ = 0.0f;
    float limitRight_ = 0.0f;
    double originX_ = 0.0;
    QPixmap image_;
    int tag_ = 0;
    HXLDraggableButtonDelegate* delegate_ = nullptr;
};

}  // namespace trevalo
