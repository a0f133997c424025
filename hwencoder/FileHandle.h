// A read handle on one file: a POSIX descriptor with a shared position.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace trevalo {

// Owns one descriptor opened for reading and closes it on destruction. The
// position is shared by everything that holds the handle, so every reader
// seeks first. Not thread-safe: one thread at a time.
class FileHandle {
  public:
    // Opens `path` for reading. Any thread. Returns nullptr when the file cannot
    // be opened; the caller owns the handle and may share it.
    static std::shared_ptr<FileHandle> fileHandleForReadingAtPath(const std::string& path);

    // Takes ownership of an open descriptor (closed by the destructor). Any thread.
    explicit FileHandle(int fd);
    ~FileHandle();
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    // Moves the position to `offset` bytes from the start. False for a negative
    // offset or a descriptor that cannot seek. Thread of the handle's user.
    bool seekToFileOffset(int64_t offset);

    // The current position, or -1 when it cannot be told. Thread of the handle's user.
    int64_t offsetInFile() const;

    // Reads up to `length` bytes from the position and advances it; fewer at the
    // end of the file, none for a length of 0 or less. The vector is the
    // caller's. Thread of the handle's user.
    std::vector<uint8_t> readDataOfLength(int64_t length);

    // Reads up to `length` bytes into `dst` (which the caller owns and which
    // holds at least `length` bytes) and advances the position. Returns the
    // count read, fewer at the end of the file or on an error. Allocates
    // nothing. Thread of the handle's user.
    int64_t readInto(uint8_t* dst, int64_t length);

    // The file's current size from the file system, or -1 on an error. Any thread.
    int64_t fileSize() const;

    // The descriptor, still owned by the handle. Any thread.
    int fileDescriptor() const { return fd_; }

  private:
    int fd_;
};

}  // namespace trevalo
