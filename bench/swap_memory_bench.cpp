// The recorder's resident size over a recording whose capture files swap
// often: a 1920x1080 private X display with the moving scene, best quality,
// no sound server, and a capture file swapped every few megabytes. Prints
// the resident size every five seconds and the growth after the first
// minute. Usage: swap_memory_bench [SECONDS=90] [SWAP_BYTES=3000000]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "CSScreenRecorder.h"
#include "SettingsStore.h"
#include "TestSupport.h"
#include "XvfbServer.h"

namespace {

long residentMegabytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6) / 1024;
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace trevalo;
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 90;
    const long long swapBytes = argc > 2 ? std::atoll(argv[2]) : 3000000;
    setenv("PULSE_SERVER", "unix:/nonexistent/trevalo-bench", 1);
    test::XvfbServer xvfb(test::XvfbOptions{1920, 1080, 24, true});
    if (!xvfb.ok()) {
        std::fprintf(stderr, "no X server: %s\n", xvfb.error().c_str());
        return 1;
    }
    test::ScopedProcess scene(
        {(test::programFolder() / "trevalo-scene").string(), "--display", xvfb.display()});
    test::TempDir dir("swap-bench");
    SettingsStore settings(dir / "settings.ini");
    settings.setInteger(1, "video_level");  // best
    std::filesystem::create_directories(dir / "Documents");
    std::filesystem::create_directories(dir / "tmp");
    CSScreenRecorder::Options options;
    options.display = xvfb.display();
    options.settings = &settings;
    options.documents = dir / "Documents";
    options.temporary = dir / "tmp";
    options.swapThreshold = swapBytes;
    CSScreenRecorder recorder(options);
    if (!recorder.startRecordingScreen()) {
        std::fprintf(stderr, "cannot record: %s\n", recorder.lastError().c_str());
        return 1;
    }
    std::vector<long> curve;
    for (int t = 0; t <= seconds; t += 5) {
        curve.push_back(residentMegabytes());
        std::printf("%3d s  %ld MB\n", t, curve.back());
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::seconds(5));
    }
    recorder.stopRecordingScreen();
    recorder.waitUntilStopped(std::chrono::seconds(60));
    const long atMinute = curve.size() > 12 ? curve[12] : curve.back();
    std::printf("frames %d, resident size %ld MB at 60 s, %ld MB at the end (%+ld MB)\n",
                recorder.framesTaken(), atMinute, curve.back(), curve.back() - atMinute);
    return 0;
}
