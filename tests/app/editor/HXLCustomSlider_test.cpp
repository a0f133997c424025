#include "HXLCustomSlider.h"

#include <gtest/gtest.h>

#include <vector>

#include "EditorTestHelpers.h"
#include "HXLCustomSliderDelegate.h"
#include "HXLDraggableButton.h"
#include "StretchImageView.h"

namespace trevalo {
namespace {

// 348 points wide: the thumbs travel T = 300 points, 100 ms a third of a
// point over 10 000 ms, so 800 ms is x 24, 1000 ms x 30, 9000 ms x 270.
constexpr int kWidth = 348;
constexpr int kTravel = kWidth - 2 * HXLCustomSlider::kHeight;

struct Recorder : HXLCustomSliderDelegate {
    struct Call {
        int32_t min, max;
    };
    std::vector<Call> calls;
    void customSliderValueChanged(HXLCustomSlider* slider) override {
        calls.push_back({slider->valueMinCurrent(), slider->valueMaxCurrent()});
    }
};

class HXLCustomSliderTest : public ::testing::Test {
  protected:
    // The slider sits in a wider window, so that drags past its ends stay
    // inside the window.
    HXLCustomSliderTest() {
        window_.resize(kWidth + 200, 100);
        slider_.setParent(&window_);
        slider_.setGeometry(100, 30, kWidth, HXLCustomSlider::kHeight);
        slider_.setValueMax(10000);
        slider_.setValueMin(0);
        slider_.setValueMinCurrent(0);
        slider_.setValueMaxCurrent(10000);
        slider_.setDelegate(&recorder_);
        window_.show();
        QApplication::processEvents();
    }

    HXLDraggableButton* left() const { return slider_.buttonLeft(); }
    HXLDraggableButton* right() const { return slider_.buttonRight(); }
    bool showsBar() const {
        return left()->image().cacheKey() == slider_.enableControl().cacheKey() &&
               right()->image().cacheKey() == slider_.enableControl().cacheKey();
    }
    bool showsGray() const {
        return left()->image().cacheKey() == slider_.disableControl().cacheKey() &&
               right()->image().cacheKey() == slider_.disableControl().cacheKey();
    }
    // The blue track spans from the left thumb to the right thumb's right edge.
    void expectBlueBetweenThumbs() const {
        const QRectF blue = slider_.imageSliderBGBlue()->frame();
        EXPECT_DOUBLE_EQ(blue.left(), left()->originX());
        EXPECT_DOUBLE_EQ(blue.right(), right()->originX() + HXLCustomSlider::kHeight);
        EXPECT_DOUBLE_EQ(blue.top(), (HXLCustomSlider::kHeight - 3) / 2.0);
        EXPECT_DOUBLE_EQ(blue.height(), 3.0);
    }

    QWidget window_;
    HXLCustomSlider slider_;
    Recorder recorder_;
};

TEST(HXLCustomSliderDefaults, RangeLooksGeometryAndLimits) {
    HXLCustomSlider slider;
    slider.show();
    slider.resize(200, 50);
    EXPECT_EQ(slider.height(), 24);
    slider.resize(10, 24);
    EXPECT_EQ(slider.width(), 48);
    slider.resize(200, 24);
    EXPECT_EQ(slider.valueMin(), 0);
    EXPECT_EQ(slider.valueMax(), 100);
    EXPECT_EQ(slider.valueMinCurrent(), 0);
    EXPECT_EQ(slider.valueMaxCurrent(), 100);
    EXPECT_EQ(slider.buttonRight()->tag(), HXLCustomSlider::kTagGray);
    EXPECT_EQ(slider.buttonLeft()->image().cacheKey(), slider.disableControl().cacheKey());
    EXPECT_FALSE(slider.enableControl().isNull());
    EXPECT_NE(slider.enableControl().toImage(), slider.disableControl().toImage());

    EXPECT_EQ(slider.buttonLeft()->size(), QSize(24, 24));
    EXPECT_DOUBLE_EQ(slider.buttonLeft()->originX(), 0.0);
    EXPECT_DOUBLE_EQ(slider.buttonRight()->originX(), 176.0);
    EXPECT_FLOAT_EQ(slider.buttonLeft()->limitLeft(), 0.0f);
    EXPECT_FLOAT_EQ(slider.buttonLeft()->limitRight(), 152.0f);
    EXPECT_FLOAT_EQ(slider.buttonRight()->limitLeft(), 24.0f);
    EXPECT_FLOAT_EQ(slider.buttonRight()->limitRight(), 176.0f);
    EXPECT_EQ(slider.imageSliderBGGray()->frame(), QRectF(0, 10.5, 200, 3));
    EXPECT_EQ(slider.imageSliderBGBlue()->frame(), QRectF(0, 10.5, 200, 3));
}

TEST_F(HXLCustomSliderTest, DraggingTheThumbsSetsTheValuesTheLookAndTellsTheDelegate) {
    struct Drag {
        bool leftThumb;
        int x;
        int32_t min, max;
        bool bar;
    };
    const std::vector<Drag> drags = {
        {true, 24, 800, 10000, true},      // 800 ms
        {true, 30, 1000, 10000, true},     // 1000 ms
        {true, 0, 0, 10000, false},        // back to the start: all selected
        {false, 24 + 270, 0, 9000, true},  // the stop at 9000 ms
        {true, -50, 0, 9000, true},        // past the left end: clamped
        {false, 400, 0, 10000, false},     // past the right end: clamped
    };
    for (const Drag& d : drags) {
        recorder_.calls.clear();
        test::dragThumb(slider_, d.leftThumb ? left() : right(), d.x);
        const std::string at = (d.leftThumb ? "left to " : "right to ") + std::to_string(d.x);
        EXPECT_EQ(slider_.valueMinCurrent(), d.min) << at;
        EXPECT_EQ(slider_.valueMaxCurrent(), d.max) << at;
        ASSERT_FALSE(recorder_.calls.empty()) << at;
        EXPECT_EQ(recorder_.calls.back().min, d.min) << at;
        EXPECT_EQ(recorder_.calls.back().max, d.max) << at;
        EXPECT_EQ(showsBar(), d.bar) << at;
        EXPECT_EQ(showsGray(), !d.bar) << at;
        EXPECT_EQ(right()->tag(), d.bar ? HXLCustomSlider::kTagBar : HXLCustomSlider::kTagGray);
        expectBlueBetweenThumbs();
        EXPECT_GE(left()->originX(), left()->limitLeft());
        EXPECT_LE(right()->originX(), right()->limitRight());
    }
}

TEST_F(HXLCustomSliderTest, ThumbsPushEachOtherAndNeverCross) {
    // The left thumb into the right one: both move on, start equals stop.
    test::dragThumb(slider_, right(), 24 + 150);  // stop at 5000 ms
    test::dragThumb(slider_, left(), 200);
    EXPECT_DOUBLE_EQ(left()->originX(), 200.0);
    EXPECT_DOUBLE_EQ(right()->originX(), 224.0);
    EXPECT_EQ(slider_.valueMinCurrent(), 6666);
    EXPECT_EQ(slider_.valueMaxCurrent(), 6666);
    expectBlueBetweenThumbs();

    // To its far end the left thumb pushes the right one to the end.
    test::dragThumb(slider_, left(), kTravel + 100);
    EXPECT_DOUBLE_EQ(left()->originX(), kTravel);
    EXPECT_DOUBLE_EQ(right()->originX(), kTravel + 24);
    EXPECT_EQ(slider_.valueMinCurrent(), 10000);
    EXPECT_EQ(slider_.valueMaxCurrent(), 10000);

    // The right thumb back past the left one pushes it down to the start.
    test::dragThumb(slider_, right(), -20);
    EXPECT_DOUBLE_EQ(right()->originX(), 24.0);
    EXPECT_DOUBLE_EQ(left()->originX(), 0.0);
    EXPECT_EQ(slider_.valueMinCurrent(), 0);
    EXPECT_EQ(slider_.valueMaxCurrent(), 0);
    for (const Recorder::Call& c : recorder_.calls) EXPECT_LE(c.min, c.max);
}

TEST_F(HXLCustomSliderTest, SettersClampPushAndPlaceThumbsWithoutTellingTheDelegate) {
    slider_.setValueMinCurrent(2500);
    EXPECT_DOUBLE_EQ(left()->originX(), 75.0);
    slider_.setValueMaxCurrent(1000);  // below the start: the start follows
    EXPECT_EQ(slider_.valueMinCurrent(), 1000);
    EXPECT_EQ(slider_.valueMaxCurrent(), 1000);
    EXPECT_DOUBLE_EQ(left()->originX(), 30.0);
    EXPECT_DOUBLE_EQ(right()->originX(), 54.0);
    slider_.setValueMinCurrent(20000);  // clamped to the maximum, the stop follows
    EXPECT_EQ(slider_.valueMinCurrent(), 10000);
    EXPECT_EQ(slider_.valueMaxCurrent(), 10000);
    slider_.setValueMaxCurrent(-5);
    EXPECT_EQ(slider_.valueMinCurrent(), 0);
    EXPECT_EQ(slider_.valueMaxCurrent(), 0);
    expectBlueBetweenThumbs();
    EXPECT_TRUE(recorder_.calls.empty());

    // The bounds move each other along.
    slider_.setValueMax(-10);
    EXPECT_EQ(slider_.valueMin(), -10);
    slider_.setValueMin(50);
    EXPECT_EQ(slider_.valueMax(), 50);
    // An empty range puts the thumbs at the ends.
    slider_.setValueMinCurrent(50);
    slider_.setValueMaxCurrent(50);
    EXPECT_DOUBLE_EQ(left()->originX(), 0.0);
    EXPECT_DOUBLE_EQ(right()->originX(), kTravel + 24.0);
    EXPECT_TRUE(recorder_.calls.empty());
}

TEST_F(HXLCustomSliderTest, ALoadAfterADragShowsTheWholeRangeAsSuch) {
    test::dragThumb(slider_, left(), 60);
    EXPECT_TRUE(showsBar());
    slider_.initialParams();
    slider_.setValueMax(6000);
    slider_.setValueMin(0);
    slider_.setValueMinCurrent(0);
    slider_.setValueMaxCurrent(6000);
    EXPECT_TRUE(showsGray());
    EXPECT_EQ(right()->tag(), HXLCustomSlider::kTagGray);
    EXPECT_DOUBLE_EQ(left()->originX(), 0.0);
    EXPECT_DOUBLE_EQ(right()->originX(), kTravel + 24.0);
}

}  // namespace
}  // namespace trevalo
