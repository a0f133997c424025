/*
 * Renames and copies movie files with POSIX calls so that an existing name is never overwritten.
 * Moves use renameat2 with RENAME_NOREPLACE; where that flag is unsupported, they fall back to
 * link followed by unlink. A copy is written to a hidden mkostemp file in the target folder,
 * synced to disk, and then moved to the first free numbered name. Fd closes its descriptor on
 * every return path.
 */
#include "MovieFiles.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "ErrorText.h"

namespace trevalo {
namespace {

namespace fs = std::filesystem;

// Owns one descriptor and closes it on destruction; a negative value, as left by a failed open, is
// not closed.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// Moves `from` to `to` unless something is at `to`: 0, or an errno value
// (EEXIST when the name is taken).
int moveNoReplace(const fs::path& from, const fs::path& to) {
    if (syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) ==
        0) {
        return 0;
    }
    // Only EINVAL and ENOSYS mean that the flag or the call is unsupported; EEXIST and every other
    // error are returned unchanged.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the flag: a second link fails on a taken name.
    if (link(from.c_str(), to.c_str()) != 0) return errno;
    // Both names exist at this point; if the old one cannot be removed, the new link is undone.
    if (unlink(from.c_str()) != 0) {
        const int error = errno;
        unlink(to.c_str());
        return error;
    }
    return 0;
}

// Writes all of `in` into `out`: 0, or an errno value.
int copyContents(int in, int out) {
    for (;;) {
        // Copies up to 16 MiB per call inside the kernel; a return of 0 means the end of the
        // input.
        const ssize_t n = copy_file_range(in, nullptr, out, nullptr, 1 << 24, 0);
        if (n == 0) return 0;
        if (n > 0) continue;
        if (errno == EINTR) continue;
        // These errors mean the call cannot serve this pair of files; read and write then continue
        // from the offsets it has already advanced.
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
            return errno;
        }
        break;  // not offered here: plain reads and writes
    }
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = read(in, buffer.data(), buffer.size());
        if (n == 0) return 0;
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(out, buffer.data() + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            done += w;
        }
    }
}

// "name.mp4", then "name (2).mp4", "name (3).mp4", ...
fs::path numbered(const fs::path& folder, const fs::path& name, int n) {
    // Number 1 keeps the plain name; n = 3 for clip.mp4 gives "clip (3).mp4".
    if (n == 1) return folder / name;
    return folder /
           (name.stem().string() + " (" + std::to_string(n) + ")" + name.extension().string());
}

}  // namespace

RenameResult renameMovie(const fs::path& filePath, const std::string& newName,
                         const fs::path& documents) {
    RenameResult r;
    if (newName.empty()) {
        r.outcome = RenameResult::Outcome::Empty;
        return r;
    }
    // A space or a slash anywhere, or a name of exactly "." or "..", is refused before any path is
    // built.
    if (newName.find(' ') != std::string::npos || newName.find('/') != std::string::npos ||
        newName == "." || newName == "..") {
        r.outcome = RenameResult::Outcome::IllegalCharacter;
        return r;
    }
    r.newPath = documents / (newName + ".mp4");
    std::error_code ec;
    // symlink_status counts a dangling link as taken; the error code keeps a failed check from
    // throwing.
    if (fs::exists(fs::symlink_status(r.newPath, ec))) {
        r.outcome = RenameResult::Outcome::Exists;
        return r;
    }
    const int error = moveNoReplace(filePath, r.newPath);
    if (error == EEXIST) {
        r.outcome = RenameResult::Outcome::Exists;
    } else if (error != 0) {
        r.outcome = RenameResult::Outcome::Failed;
        r.error = systemErrorText(error);
    } else {
        r.outcome = RenameResult::Outcome::Renamed;
    }
    return r;
}

CopyResult copyMovieInto(const fs::path& filePath, const fs::path& folder) {
    CopyResult r;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        r.error = "cannot make " + folder.string() + ": " + systemErrorText(ec.value());
        return r;
    }
    // O_NONBLOCK keeps the open of a FIFO or device from blocking before fstat can refuse it.
    const Fd in(open(filePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (in.get() < 0 || fstat(in.get(), &st) != 0) {
        r.error = "cannot read " + filePath.string() + ": " + systemErrorText(errno);
        return r;
    }
    if (!S_ISREG(st.st_mode)) {
        r.error = filePath.string() + " is not a regular file";
        return r;
    }
    fcntl(in.get(), F_SETFL, 0);  // blocking reads from here on
    // mkostemp replaces the XXXXXX; the leading dot hides the partial file, and keeping it in the
    // target folder lets the final move stay on one file system.
    std::string temp = (folder / ("." + filePath.filename().string() + ".part-XXXXXX")).string();
    const Fd out(mkostemp(temp.data(), O_CLOEXEC));
    if (out.get() < 0) {
        r.error = "cannot write in " + folder.string() + ": " + systemErrorText(errno);
        return r;
    }
    int error = copyContents(in.get(), out.get());
    if (error == 0 && fsync(out.get()) != 0) error = errno;
    // mkostemp creates the file with mode 0600; this widens it to 0644 before the file gets its
    // visible name.
    if (error == 0) fchmod(out.get(), 0644);
    if (error != 0) {
        unlink(temp.c_str());
        r.error = "cannot copy to " + folder.string() + ": " + systemErrorText(error);
        return r;
    }
    // Tries names 1 to 9999: EEXIST moves on to the next number, while any other error stops the
    // loop and the temporary file is removed.
    for (int n = 1; n < 10000; ++n) {
        const fs::path target = numbered(folder, filePath.filename(), n);
        error = moveNoReplace(temp, target);
        if (error == EEXIST) continue;
        if (error != 0) break;
        r.ok = true;
        r.path = target;
        return r;
    }
    unlink(temp.c_str());
    r.error = "cannot name the copy in " + folder.string() + ": " +
              (error ? systemErrorText(error) : std::string("every name is taken"));
    return r;
}

}  // namespace trevalo
