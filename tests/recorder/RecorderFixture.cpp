/*
 * Builds and tears down the environment of the end-to-end recorder tests: SetUp starts the private
 * X and sound servers and the two folders, options points a recorder at them, startScene runs the
 * scene program on that display and sound server, and both record forms take a recording from its
 * start to a finished file. SetUp must have run before the other methods, since they read xvfb_
 * and pulse_.
 */
#include "RecorderFixture.h"

#include <algorithm>
#include <thread>

namespace trevalo::test {

void RecorderTest::SetUp() {
    xvfb_ = std::make_unique<XvfbServer>(XvfbOptions{kScreenWidth, kScreenHeight, 24, true});
    ASSERT_TRUE(xvfb_->ok()) << xvfb_->error();
    pulse_ = std::make_unique<PulseServer>();
    ASSERT_TRUE(pulse_->ok()) << pulse_->error();
    // The recorder options send documents and temporary files here.
    std::filesystem::create_directories(dir_ / "Documents");
    std::filesystem::create_directories(dir_ / "tmp");
}

void RecorderTest::TearDown() {
    // The scene is a client of both servers, so it is stopped before them.
    scene_.reset();
    pulse_.reset();
    xvfb_.reset();
}

CSScreenRecorder::Options RecorderTest::options(const std::string& profile) {
    CSScreenRecorder::Options o;
    o.display = xvfb_->display();
    o.deviceProfile = profile;
    o.audioServer = pulse_->server();
    o.settings = &settings_;
    o.documents = dir_ / "Documents";
    o.temporary = dir_ / "tmp";
    return o;
}

void RecorderTest::startScene(const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {(programFolder() / "trevalo-scene").string(), "--display",
                                     xvfb_->display()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    scene_ = std::make_unique<ScopedProcess>(
        argv, std::vector<std::string>{"PULSE_SERVER=" + pulse_->server()});
    ASSERT_TRUE(scene_->ok());
}

void RecorderTest::record(CSScreenRecorder& recorder, std::chrono::milliseconds length) {
    // A failed ASSERT only leaves this helper, not the calling test.
    ASSERT_TRUE(recorder.startRecordingScreen()) << recorder.lastError();
    std::this_thread::sleep_for(length);
    recorder.stopRecordingScreen();
    ASSERT_TRUE(recorder.waitUntilStopped(std::chrono::seconds(60)));
}

void RecorderTest::record(CSScreenRecorder& recorder, std::chrono::milliseconds length,
                          const std::vector<TimedAction>& actions) {
    ASSERT_TRUE(recorder.startRecordingScreen()) << recorder.lastError();
    const auto start = std::chrono::steady_clock::now();
    std::vector<TimedAction> ordered = actions;
    // The stable sort keeps actions with equal times in the order given; an action whose time has
    // passed runs at once, and a slow action delays all the ones after it.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const TimedAction& a, const TimedAction& b) { return a.at < b.at; });
    for (const TimedAction& a : ordered) {
        std::this_thread::sleep_until(start + a.at);
        a.action();
    }
    // The length counts from the return of the start, not from the last action.
    std::this_thread::sleep_until(start + length);
    recorder.stopRecordingScreen();
    ASSERT_TRUE(recorder.waitUntilStopped(std::chrono::seconds(60)));
}

}  // namespace trevalo::test
