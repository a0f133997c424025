/*
 * Wraps one read-only POSIX descriptor. Every read goes through the descriptor's own position, and
 * sizes come from fstat, so a file that is still growing reports its current length on each call.
 */
#include "FileHandle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace trevalo {

std::shared_ptr<FileHandle> FileHandle::fileHandleForReadingAtPath(const std::string& path) {
    // O_CLOEXEC keeps the descriptor out of processes started through exec.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_shared<FileHandle>(fd);
}

FileHandle::FileHandle(int fd) : fd_(fd) {}

FileHandle::~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
}

bool FileHandle::seekToFileOffset(int64_t offset) {
    if (offset < 0) return false;
    // Success means lseek landed exactly on the offset; its error value -1 never equals a
    // non-negative offset.
    return ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

int64_t FileHandle::offsetInFile() const {
    const off_t pos = ::lseek(fd_, 0, SEEK_CUR);
    return pos < 0 ? -1 : static_cast<int64_t>(pos);
}

std::vector<uint8_t> FileHandle::readDataOfLength(int64_t length) {
    std::vector<uint8_t> out;
    if (length <= 0) return out;
    // Never allocate more than the file still holds behind the position.
    const int64_t pos = offsetInFile();
    const int64_t size = fileSize();
    if (pos < 0 || size < 0 || pos >= size) return out;
    out.resize(static_cast<size_t>(std::min(length, size - pos)));
    // A short read shrinks the vector to the bytes actually read. For example, asking for 100
    // bytes at position 90 of a 120-byte file allocates 30.
    out.resize(static_cast<size_t>(readInto(out.data(), static_cast<int64_t>(out.size()))));
    return out;
}

int64_t FileHandle::readInto(uint8_t* dst, int64_t length) {
    int64_t done = 0;
    while (done < length) {
        const ssize_t n = ::read(fd_, dst + done, static_cast<size_t>(length - done));
        // A read interrupted by a signal is retried; end of file (0) or any other error ends the
        // loop with the count read so far.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

int64_t FileHandle::fileSize() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

}  // namespace trevalo
