/*
 * Gives each engine test a fresh temporary folder and collects the engine's log lines and the
 * callback codes in file-level vectors guarded by one mutex. SetUp empties both and installs the
 * sink; TearDown releases any engine the test left while the sink is still installed, then drops
 * the sink and the folder.
 */
#include "EngineFixture.h"

#include <cstdlib>

#include "torvane.h"
#include "torvane_log.h"

namespace trevalo::test {
namespace {

std::mutex g_mutex;
std::vector<std::string> g_lines;
std::vector<int> g_codes;

// The tag is ignored; only the line text is kept.
void sink(const char* /*tag*/, const char* line) {
    std::lock_guard lock(g_mutex);
    g_lines.emplace_back(line);
}

}  // namespace

void EngineTest::SetUp() {
    dir_ = std::make_unique<TempDir>("torvane-test");
    {
        std::lock_guard lock(g_mutex);
        g_lines.clear();
        g_codes.clear();
    }
    torvane_set_log_sink(sink);
}

void EngineTest::TearDown() {
    torvane_release();
    torvane_set_log_sink(nullptr);
    dir_.reset();
}

std::vector<std::string> EngineTest::logLines() {
    std::lock_guard lock(g_mutex);
    return g_lines;
}

std::vector<int> EngineTest::callbackCodes() {
    std::lock_guard lock(g_mutex);
    return g_codes;
}

bool EngineTest::logged(const std::string& line) {
    for (const std::string& l : logLines()) {
        if (l == line) return true;
    }
    return false;
}

void EngineTest::onCallback(int32_t code) {
    std::lock_guard lock(g_mutex);
    g_codes.push_back(code);
}

}  // namespace trevalo::test
