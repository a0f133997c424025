/*
 * Installs a capturing log sink, sends one application message and one engine message, and checks
 * that each arrives as a single line with its own tag.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Log.h"
#include "torvane_log.h"

namespace trevalo {
namespace {

TEST(Log, OneTaggedLinePerMessageAndTheEngineJoinsIn) {
    std::vector<std::string> lines;
    const LogSink previous = setLogSink([&](std::string_view tag, std::string_view line) {
        lines.push_back(std::string(tag) + "|" + std::string(line));
    });
    // The newline inside the message becomes a space, so one message never spans two sink lines.
    logLine("recorder", "two\nlines");
    torvane_log("Not get video specinfo");
    setLogSink(previous);
    EXPECT_EQ(lines,
              (std::vector<std::string>{"recorder|two lines", "torvane|Not get video specinfo"}));
}

}  // namespace
}  // namespace trevalo
