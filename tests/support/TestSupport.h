// Small helpers shared by the tests.
#pragma once

#include <sys/types.h>
#include <chrono>

#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace trevalo::test {

// Polls a condition that another thread makes true; false when it still
// does not hold after `limit` (a bound against hangs, not a timing check).
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
class TempDir {
  public:
    explicit TempDir(const std::string& prefix = "trevalo-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    // Writes `bytes` to the file `name` in the folder and returns its path.
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const;

  private:
    std::filesystem::path path_;
};

// A child process started from argv with extra environment entries
// ("NAME=value"); terminated and reaped when the object goes.
class ScopedProcess {
  public:
    ScopedProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
    ~ScopedProcess();
    ScopedProcess(const ScopedProcess&) = delete;
    ScopedProcess& operator=(const ScopedProcess&) = delete;

    bool ok() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

// A descriptor closed when the object goes.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd();
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// Starts argv[0] (found in PATH) with exactly `env`, its standard output and
// error appended to `logPath`. The child is killed when the calling thread
// ends. Returns its pid, or -1.
pid_t spawnLogged(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  const std::string& logPath);

// Starts argv[0] (found in PATH) with exactly `env`, its standard output
// into `outPath` and its standard error into `errPath` (appended; the same
// path for both is fine). The child is killed when the calling thread ends.
// Returns its pid, or -1.
pid_t spawnProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::string& outPath, const std::string& errPath);

// Waits for the child `pid`; kills it once `limit` has passed (a bound
// against hangs). Its wait status, or -1 when it had to be killed.
int waitForChild(pid_t pid, std::chrono::milliseconds limit);

// The contents of a text file; empty when it cannot be read.
std::string readText(const std::filesystem::path& path);

// The folder of the running test program (build/bin), where the project's
// other programs are.
std::filesystem::path programFolder();

}  // namespace trevalo::test
