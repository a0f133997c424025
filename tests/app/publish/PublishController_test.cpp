// The publish screen on real widgets, with a platform API on loopback and a
// real FTP server: the labels, the title rule, the checks before a publish,
// a KovraTV publish through the progress dialog to the return 1.0 s after
// the final answer, a cancel, an FTP failure, and the screen's pictures.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "CustomNavigationController.h"
#include "FakeHttpServer.h"
#include "FtpServer.h"
#include "ImageCache.h"
#include "KMProgressDialog.h"
#include "KovraPublisher.h"
#include "LazyImageView.h"
#include "MyAccountManager.h"
#include "PublishController.h"
#include "ScreensTestHelpers.h"
#include "SecretStore.h"
#include "SettingsStore.h"
#include "TestSupport.h"
#include "ToastView.h"
#include "YoukuPublisher.h"
#include "YoukuUploader.h"

namespace trevalo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeAnswer;

const std::string kStatus = "/index.php/Data/setUploadVideoStatus";
const std::string kToPlatform = "/index.php/Data/uploadvideoToPlatform";
// SetUp gives this success answer to both the status endpoint and the platform endpoint, so those
// requests succeed unless a test replaces the answer.
const FakeAnswer kOk = FakeAnswer::json(R"({"status":1,"info":"","data":""})");

TEST(PublishLabels, SizeInDecimalMegabytesAndDurationInWholeSeconds) {
    const struct {
        long long bytes;
        const char* text;
    } sizes[] = {{1234567, "大小：1.2M"},
                 {999999, "大小：1.0M"},
                 {0, "大小：0.0M"},
                 {5'000'000'000LL, "大小：5000.0M"}};
    // Sizes are bytes divided by 1,000,000 with one decimal, rounded rather than cut: 999999 shows
    // 1.0M, and 5,000,000,000 needs the long long to show 5000.0M.
    for (const auto& c : sizes) EXPECT_EQ(PublishController::sizeText(c.bytes), c.text);
    const struct {
        double seconds;
        const char* text;
    } durations[] = {{0, "时长：00:00:00"}, {61.9, "时长：00:01:01"}, {3725.2, "时长：01:02:05"}};
    // Durations drop the fraction: 61.9 s shows 00:01:01, and 3725.2 s is 3600 + 120 + 5, shown as
    // 01:02:05.
    for (const auto& c : durations) EXPECT_EQ(PublishController::durationText(c.seconds), c.text);
}

// A blank screen pushed by "我的账号" and "立即绑定".
class AccountStandIn : public BaseViewController {
  public:
    // Tests recognise that this screen was pushed by reading this title in the navigation's title
    // label.
    AccountStandIn() { setTitle(QStringLiteral("我的账号")); }
};

class PublishScreenTest : public ::testing::Test {
  protected:
    // Points platform_host at the loopback fake so every publisher request reaches api_. It writes
    // 1,234,567 pseudo-random bytes from a fixed seed, so the size label reads 1.2M and the FTP
    // copy can be compared byte for byte. It then stores a thumbnail in the cache.
    void SetUp() override {
        ASSERT_TRUE(api_.ok());
        settings_.setString(api_.hostPort(), "platform_host");
        api_.answer(kStatus, kOk);
        api_.answer(kToPlatform, kOk);
        fs::create_directories(dir_ / "ftp");
        std::mt19937 random(3);
        bytes_.resize(1'234'567);
        for (char& b : bytes_) b = static_cast<char>(random());
        std::ofstream(file_, std::ios::binary).write(bytes_.data(), bytes_.size());
        // The thumbnail the library made earlier: a blue-to-green picture.
        auto image = std::make_shared<platform::Image>();
        image->width = 320;
        image->height = 180;
        image->bgra.resize(320 * 180 * 4);
        for (int y = 0; y < 180; ++y)
            for (int x = 0; x < 320; ++x) {
                // Each pixel takes 4 bytes in BGRA order at (y*320+x)*4. Blue falls from 200 to 41
                // across x (200 - 319/2 with integer division). Green rises from 80 to 169 down y,
                // and alpha stays opaque.
                uint8_t* p = &image->bgra[(y * 320 + x) * 4];
                p[0] = static_cast<uint8_t>(200 - x / 2);
                p[1] = static_cast<uint8_t>(80 + y / 2);
                p[2] = 40;
                p[3] = 255;
            }
        // The picture is keyed by the video's path, the same path open() gives the PublishVideo,
        // so the screen finds it in the cache.
        cache_.storeImage(image, file_.string());
    }

    void TearDown() override {
        // The navigation owns screen_, so this reset destroys the screen as well. The wait that
        // follows keeps the fixture, and so the cache, alive until no LazyImageView extraction is
        // still running.
        nav_.reset();
        // The cache must outlive the thumbnail's extraction.
        EXPECT_TRUE(test::spinUntil([] { return LazyImageView::extractionsInFlight() == 0; }));
    }

    // Binds KovraTV through the fake's login and FTP answers.
    void bindKovra(const test::FtpServerOptions& options = {}) {
        // start must return a positive value to go on. The login answer carries user_id 42, which
        // the platform request must later send. The FTP answer builds ftp_url from the server's
        // own prefix with the same user and password the server was started with.
        ASSERT_GT(ftp_.start((dir_ / "ftp").string(), "ftpuser", "ftp-pass", options), 0)
            << ftp_.error();
        api_.answer("/index.php/Data/login",
                    FakeAnswer::json(R"({"status":1,"data":{"user_id":42}})"));
        api_.answer("/index.php/Data/GetFTPServer",
                    FakeAnswer::json(R"({"status":1,"data":{"ftp_url":")" + ftp_.urlPrefix() +
                                     R"(","ftp_username":"ftpuser","ftp_password":"ftp-pass"}})"));
        bool done = false;
        accounts_.loginByPlatForm(MyAccountManager::kKovraTV, "alice", "pw",
                                  [&](bool ok, const QString& why) {
                                      EXPECT_TRUE(ok) << why.toStdString();
                                      done = true;
                                  });
        // Login completes asynchronously: the callback sets done, and spinUntil pumps events until
        // it does or times out.
        ASSERT_TRUE(test::spinUntil([&] { return done; }));
    }

    // Builds a 61.9 s video on the test file. It picks KovraPublisher for kKovraTV and
    // YoukuPublisher for any other code, then pushes the screen above an AccountStandIn root, so
    // the navigation depth is 2 while the screen shows. The network argument fixes what
    // networkActive reports.
    void open(int code, bool network = true) {
        auto video = std::make_shared<PublishVideo>();
        video->setName("rec001.mp4");
        video->setFilePath(file_.string());
        video->setFileSize(bytes_.size());
        video->setDuration(61.9f);
        std::unique_ptr<BasePublisher> publisher;
        const BasePublisher::Services services{&settings_, &secrets_, &youku_};
        if (code == MyAccountManager::kKovraTV) {
            publisher = std::make_unique<KovraPublisher>(services);
        } else {
            publisher = std::make_unique<YoukuPublisher>(services);
        }
        publisher->setPublishBean(video);
        PublishController::Services screenServices;
        screenServices.accounts = &accounts_;
        screenServices.images = &cache_;
        screenServices.networkActive = [network] { return network; };
        screenServices.accountScreen = [] { return new AccountStandIn; };
        screen_ = new PublishController(std::move(publisher), screenServices);
        nav_ = std::make_unique<CustomNavigationController>(new AccountStandIn);
        nav_->show();
        nav_->pushViewController(screen_);
    }

    // Processing events first lets pending layout and painting finish before the navigation is
    // grabbed into TREVALO_SCREENSHOT_DIR.
    void save(const char* name) {
        QApplication::processEvents();
        EXPECT_TRUE(nav_->grab().toImage().save(QString::fromUtf8(TREVALO_SCREENSHOT_DIR) +
                                                QLatin1Char('/') + QLatin1String(name)));
    }

    KMProgressDialog* dialog() const { return screen_->progressDialog(); }
    QString toastText() const {
        // Returns empty while the toast is hidden, so text left on a hidden toast cannot satisfy a
        // check.
        return screen_->toast()->isVisible() ? screen_->toast()->text() : QString();
    }

    test::FakeHttpServer api_;
    test::TempDir dir_{"publish-screen"};
    fs::path file_ = dir_ / "rec001.mp4";
    std::string bytes_;
    // The members are built in declaration order and destroyed in reverse. So the settings and
    // secrets exist before youku_ and accounts_ take them, and nav_, declared last, goes first.
    SettingsStore settings_{dir_ / "settings.ini"};
    SecretStore secrets_{dir_ / "secrets.json", "publish-screen-test"};
    YoukuUploader youku_{settings_};
    MyAccountManager accounts_{MyAccountManager::Services{&settings_, &secrets_, &youku_}};
    ImageCache cache_;
    test::FtpServer ftp_;
    PublishController* screen_ = nullptr;  // owned by the navigation
    std::unique_ptr<CustomNavigationController> nav_;
};

TEST_F(PublishScreenTest, ShowsTheVideoAndNeedsATitle) {
    open(MyAccountManager::kKovraTV);
    EXPECT_EQ(nav_->titleLabel()->text(), "发布");
    EXPECT_EQ(nav_->rightButton()->text(), "我的账号");
    EXPECT_EQ(screen_->nameLabel()->text(), "rec001.mp4");
    EXPECT_EQ(screen_->sizeLabel()->text(), "大小：1.2M");
    EXPECT_EQ(screen_->durationLabel()->text(), "时长：00:01:01");
    EXPECT_EQ(screen_->platformLabel()->text(), "KovraTV");
    EXPECT_TRUE(screen_->platformExtra()->isVisible());
    // The title defaults to the file name without its extension.
    EXPECT_EQ(screen_->videoTitle()->text(), "rec001");
    EXPECT_TRUE(screen_->publishButton()->isEnabled());

    screen_->videoTitle()->selectAll();
    QTest::keyClick(screen_->videoTitle(), Qt::Key_Delete);
    EXPECT_FALSE(screen_->publishButton()->isEnabled());
    // Calling the action directly goes round the disabled button. It checks that an empty title
    // alone stops the publish, with no request sent and no dialog shown.
    screen_->publishAction();  // what a tap would do, were the button enabled
    test::spinFor(200ms);
    EXPECT_TRUE(api_.requests().empty());
    EXPECT_FALSE(dialog()->showing());

    screen_->videoTitle()->insert(QStringLiteral("标题"));
    EXPECT_TRUE(screen_->publishButton()->isEnabled());
    save("publish.png");

    // The right button pushes the screen made by accountScreen, and the title shows the push
    // happened.
    QTest::mouseClick(nav_->rightButton(), Qt::LeftButton);
    EXPECT_EQ(nav_->titleLabel()->text(), "我的账号");
}

TEST_F(PublishScreenTest, TheYoukuScreenShowsNoPlatformNote) {
    open(MyAccountManager::kYouku);
    EXPECT_EQ(screen_->platformLabel()->text(), "优酷网");
    EXPECT_FALSE(screen_->platformExtra()->isVisible());
}

TEST_F(PublishScreenTest, NoNetworkOrNoAccountStartsNothing) {
    open(MyAccountManager::kKovraTV, false);
    QTest::mouseClick(screen_->publishButton(), Qt::LeftButton);
    EXPECT_EQ(toastText(), "网络未连接");
    // Tears down the offline screen before open() builds a fresh one into screen_ and nav_.
    nav_.reset();

    open(MyAccountManager::kKovraTV, true);
    QTest::mouseClick(screen_->publishButton(), Qt::LeftButton);
    // With a network but no bound account (bindKovra was never called), the publish asks to bind
    // instead. Answering with the bind button pushes the account screen, and no request goes out.
    QMessageBox* box = test::openAlert(screen_);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), "提示");
    EXPECT_EQ(box->informativeText(), "绑定KovraTV账号,发布更快捷");
    test::answer(box, QStringLiteral("立即绑定"));
    EXPECT_EQ(nav_->titleLabel()->text(), "我的账号");
    test::spinFor(200ms);
    EXPECT_TRUE(api_.requests().empty());
}

TEST_F(PublishScreenTest, AKovraPublishShowsProgressThenReturnsASecondAfterTheLastAnswer) {
    bindKovra();
    open(MyAccountManager::kKovraTV);
    // Records each value the progress bar takes while the upload runs.
    std::vector<int> shown;
    QObject::connect(dialog()->bar(), &QProgressBar::valueChanged,
                     [&](int value) { shown.push_back(value); });
    screen_->videoTags()->insert(QStringLiteral("游戏"));
    QTest::mouseClick(screen_->publishButton(), Qt::LeftButton);
    ASSERT_TRUE(test::spinUntil([&] { return dialog()->showing(); }));
    // While the dialog shows, the back and account buttons are disabled, so the screen cannot be
    // left mid-upload.
    EXPECT_FALSE(nav_->backButton()->isEnabled());
    EXPECT_FALSE(nav_->rightButton()->isEnabled());

    // The platform request is the last answer of the publish. The clock starts only once it is
    // seen, so the wait measured afterwards slightly undercounts the screen's delay.
    ASSERT_TRUE(test::spinUntil([&] { return !api_.requestsTo(kToPlatform).empty(); }, 60s));
    const auto answered = std::chrono::steady_clock::now();
    EXPECT_FALSE(dialog()->showing());
    EXPECT_EQ(toastText(), "上传成功");
    EXPECT_TRUE(nav_->backButton()->isEnabled());
    const auto statuses = api_.requestsTo(kStatus);
    // Two status reports are expected: 0 when the upload starts and 2 after it succeeds. The
    // upload's file name comes from the first report, and the platform request carries platform_id
    // 1 and the user_id from login.
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0].field("status"), "0");
    EXPECT_EQ(statuses[1].field("status"), "2");
    EXPECT_EQ(statuses[0].field("video_name"), "rec001");
    const auto toPlatform = api_.requestsTo(kToPlatform);
    EXPECT_EQ(toPlatform[0].field("platform_id"), "1");
    EXPECT_EQ(toPlatform[0].field("user_id"), "42");
    EXPECT_TRUE(test::readText(dir_ / "ftp" / statuses[0].field("file_name")) == bytes_);

    ASSERT_TRUE(test::spinUntil([&] { return nav_->depth() == 1; }, 10s));
    const auto waited = std::chrono::steady_clock::now() - answered;
    // Allows 100 ms of slack under the 1.0 s delay, because the clock started a little after the
    // answer was sent.
    EXPECT_GE(waited, 900ms) << "the screen left before its second was up";
}

TEST_F(PublishScreenTest, CancelClosesTheDialogOnceAndLeavingStopsTheUpload) {
    // Big enough to outlast the loopback's socket buffers at this rate.
    bytes_.assign(24 * 1000 * 1000, 'v');
    std::ofstream(file_, std::ios::binary | std::ios::trunc).write(bytes_.data(), bytes_.size());
    test::FtpServerOptions slow;
    // With readLimit at 2,000,000, the 24,000,000-byte upload stays in flight long enough for the
    // bar to sit between 0 and 100 and for cancel to land mid-upload.
    slow.readLimit = 2 * 1000 * 1000;
    bindKovra(slow);
    open(MyAccountManager::kKovraTV);
    int dismissals = 0;
    // Forwards each dialog event to the screen and counts dismissals, so the test can check that a
    // cancel dismisses the dialog exactly once.
    struct Counter : KMProgressListener {
        PublishController* screen;
        int* dismissals;
        void onShowEvent() override { screen->onShowEvent(); }
        void onDismissEvent() override {
            ++*dismissals;
            screen->onDismissEvent();
        }
        void onCancelEvent() override { screen->onCancelEvent(); }
    } counter;
    counter.screen = screen_;
    counter.dismissals = &dismissals;
    dialog()->setListener(&counter);

    QTest::mouseClick(screen_->publishButton(), Qt::LeftButton);
    // The cast holds because open() made a KovraPublisher for kKovraTV.
    auto& publisher = static_cast<KovraPublisher&>(screen_->publisher());
    ASSERT_TRUE(test::spinUntil([&] { return dialog()->bar()->value() > 0; }, 30s));
    EXPECT_LT(dialog()->bar()->value(), 100);
    save("publish_progress.png");
    QTest::mouseClick(dialog()->cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(dialog()->showing());
    ASSERT_TRUE(test::spinUntil([&] { return !publisher.uploading(); }, 30s));
    test::spinFor(300ms);
    // After the cancel there is one dismissal and only the start status report, with no success
    // report. The bar and percent label are back at 0 for the next publish.
    EXPECT_EQ(dismissals, 1);
    EXPECT_EQ(api_.requestsTo(kStatus).size(), 1u);
    EXPECT_EQ(dialog()->bar()->value(), 0);
    EXPECT_EQ(dialog()->percentLabel()->text(), "0%");

    // Publish again and leave the screen while the upload runs.
    QTest::mouseClick(screen_->publishButton(), Qt::LeftButton);
    ASSERT_TRUE(test::spinUntil([&] { return publisher.uploading(); }, 30s));
    // From here on, dialog events reach the screen itself rather than passing through counter,
    // which is a local of this test body.
    dialog()->setListener(screen_);
    nav_->popViewController();  // what the back button does once enabled
    // Popping the screen stops the upload before the pop returns. The second start report brings
    // the status count to 2, and no success report follows.
    EXPECT_FALSE(publisher.uploading());
    test::spinFor(300ms);
    EXPECT_EQ(api_.requestsTo(kStatus).size(), 2u);
}

TEST_F(PublishScreenTest, AnFtpFailureClosesTheDialogWithItsToast) {
    test::FtpServerOptions refuse;
    // The FTP server refuses the first upload. The dialog must close with the error toast, only
    // the start status report is sent, no platform request is made, and the screen stays pushed at
    // depth 2.
    refuse.failFirstUpload = true;
    bindKovra(refuse);
    open(MyAccountManager::kKovraTV);
    QTest::mouseClick(screen_->publishButton(), Qt::LeftButton);
    ASSERT_TRUE(test::spinUntil([&] { return dialog()->showing(); }));
    ASSERT_TRUE(test::spinUntil([&] { return !dialog()->showing(); }, 30s));
    EXPECT_EQ(toastText(), "上传出现错误");
    EXPECT_EQ(api_.requestsTo(kStatus).size(), 1u);
    EXPECT_TRUE(api_.requestsTo(kToPlatform).empty());
    EXPECT_EQ(nav_->depth(), 2);
}

// Checks the dialog on its own: setProgress sets the bar and the percent label, 100 switches the
// title, and dismiss resets all three for the next upload.
TEST(KMProgressDialogTest, PercentTitleAndReset) {
    QWidget host;
    host.resize(390, 600);
    host.show();
    KMProgressDialog dialog(&host);
    dialog.showDialog();
    EXPECT_EQ(dialog.titleLabel()->text(), "正在上传...");
    dialog.setProgress(42);
    EXPECT_EQ(dialog.bar()->value(), 42);
    EXPECT_EQ(dialog.percentLabel()->text(), "42%");
    dialog.setProgress(100);
    EXPECT_EQ(dialog.titleLabel()->text(), "完成");
    dialog.dismiss();
    EXPECT_EQ(dialog.bar()->value(), 0);
    EXPECT_EQ(dialog.percentLabel()->text(), "0%");
    EXPECT_EQ(dialog.titleLabel()->text(), "正在上传...");
}

}  // namespace
}  // namespace trevalo
