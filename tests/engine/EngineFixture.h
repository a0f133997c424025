// Shared fixture of the engine tests: a private folder, captured engine log
// lines and captured callback codes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace trevalo::test {

class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path file(const std::string& name) const { return *dir_ / name; }
    static std::vector<std::string> logLines();
    static std::vector<int> callbackCodes();
    static bool logged(const std::string& line);
    static void onCallback(int32_t code);

  private:
    std::unique_ptr<TempDir> dir_;
};

// Default settings of a recording: HE-AAC 96 kbit/s, 32000 Hz stereo.
inline constexpr int kAudioBitrate = 96000;
inline constexpr int kSampleRate = 32000;
inline constexpr int kChannels = 2;
// 12804 bytes, the block the audio capture hands over.
inline constexpr int kPcmBlock = 12804;

}  // namespace trevalo::test
