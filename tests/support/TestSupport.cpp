/*
 * Process and file helpers shared by the test servers. spawnProgram forks a child that gets
 * exactly the given environment, standard input from /dev/null and its output appended to log
 * files, and that is killed when the spawning thread ends. waitForChild and readText let callers
 * poll such a child and read what it wrote. ScopedProcess instead keeps the whole inherited
 * environment, launches through posix_spawnp and stops its child on destruction. TempDir and Fd
 * tie a folder and a descriptor to an object's lifetime.
 */
#include "TestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace trevalo::test {
namespace {

// Searches the test process's PATH, not the child's. An absolute name such as "/bin/sh" comes back
// unchanged, since joining it to any folder gives the name itself. An unknown program falls back
// to /usr/bin, where execve fails and the child exits with 127.
std::string findProgram(const std::string& name) {
    const char* path = getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::filesystem::path candidate = std::filesystem::path(dir) / name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return "/usr/bin/" + name;
}

}  // namespace

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

TempDir::TempDir(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // Throws, unlike the servers, which report failure through ok() and error().
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    const std::filesystem::path file = path_ / name;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("could not write " + file.string());
    return file.string();
}

ScopedProcess::ScopedProcess(const std::vector<std::string>& argv,
                             const std::vector<std::string>& env) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
    envStrings.insert(envStrings.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (std::string& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    // The extra variables are appended after the inherited ones. On failure pid_ is -1, so the
    // destructor does nothing.
    if (posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
}

ScopedProcess::~ScopedProcess() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // Polls 500 times at 10 ms, 5 s in all, before SIGKILL.
    for (int i = 0; i < 500; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
        usleep(10000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

pid_t spawnLogged(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  const std::string& logPath) {
    return spawnProgram(argv, env, logPath, logPath);
}

pid_t spawnProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::string& outPath, const std::string& errPath) {
    // Everything the child needs is built before fork: it only makes
    // async-signal-safe calls.
    const std::string program = findProgram(argv[0]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    // dup2 clears close-on-exec on descriptors 0 to 2, so only the standard streams survive
    // execve. The Fd objects close the originals in the parent when the function returns.
    const Fd out(open(outPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    const Fd err(open(errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    const Fd devNull(open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (out.get() < 0 || err.get() < 0 || devNull.get() < 0) return -1;
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died between fork and prctl, the death signal would never come, so the
        // child leaves at once.
        if (getppid() != parent) _exit(127);
        sigset_t none;
        sigemptyset(&none);
        // The signal mask survives fork and exec; it is emptied so that a signal the test thread
        // blocked still reaches the child.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        dup2(devNull.get(), 0);
        dup2(out.get(), 1);
        dup2(err.get(), 2);
        execve(program.c_str(), args.data(), envp.data());
        _exit(127);
    }
    return pid;
}

int waitForChild(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        // A child still running at the limit is killed and reaped, and the caller gets -1 instead
        // of a status.
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status;
}

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing file reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::filesystem::path programFolder() {
    std::error_code ec;
    // The folder of the running test executable, or an empty path if the link cannot be read.
    return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
}

}  // namespace trevalo::test
