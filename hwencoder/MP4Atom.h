// One box of an MP4 file on disk, read without loading the file.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "FileHandle.h"

namespace trevalo {

// A box knows where its content lies in the file, enumerates its child boxes
// with a cursor and reads byte ranges of its content. All boxes of one tree
// share one file handle and its position, so a tree is used by one thread at a
// time. Malformed or truncated structure never raises: the child operations
// return nullptr, which ends an iteration.
class MP4Atom {
  public:
    // The box type of a four-character name, first character in the top byte.
    static constexpr uint32_t fourCC(const char (&name)[5]) {
        return static_cast<uint32_t>(static_cast<uint8_t>(name[0])) << 24 |
               static_cast<uint32_t>(static_cast<uint8_t>(name[1])) << 16 |
               static_cast<uint32_t>(static_cast<uint8_t>(name[2])) << 8 |
               static_cast<uint32_t>(static_cast<uint8_t>(name[3]));
    }

    // A box whose content starts at the absolute file offset `offset` and is
    // `size` bytes long. Thread of the tree's user; the caller owns the box.
    static std::shared_ptr<MP4Atom> atomAt(int64_t offset, int32_t size, uint32_t type,
                                           std::shared_ptr<FileHandle> file);

    // The same as atomAt with a 64-bit content length, for the root box that
    // spans a whole file. The cursor starts at 0. Thread of the tree's user.
    MP4Atom(int64_t offset, int64_t length, uint32_t type, std::shared_ptr<FileHandle> file);

    // Seeks the shared handle to content start + `offset` and reads up to
    // `size` bytes: fewer at the end of the file, none for a negative size or
    // position. Not limited to the content. Thread of the tree's user; the
    // vector is the caller's.
    std::vector<uint8_t> readAt(int64_t offset, int32_t size);

    // Moves the child cursor to `offset` bytes from the content start.
    // Thread of the tree's user.
    void setChildOffset(int64_t offset) { _nextChild = offset; }

    // The child box at the cursor, advancing the cursor past it; nullptr at
    // the end of the content or when the child is malformed (the cursor then
    // stays). Thread of the tree's user; the caller owns the box, which
    // shares this box's file handle.
    std::shared_ptr<MP4Atom> nextChild();

    // Sets the cursor to `startAt`, then takes children until one has `type`.
    // The cursor is left behind the box found. nullptr when none is found.
    // Thread of the tree's user; the caller owns the box.
    std::shared_ptr<MP4Atom> childOfType(uint32_t type, int64_t startAt);

    // Box type and content length. Thread of the tree's user.
    uint32_t type() const { return _type; }
    void setType(uint32_t type) { _type = type; }
    int64_t length() const { return _length; }
    void setLength(int64_t length) { _length = length; }
    // Absolute file offset of the first content byte. Thread of the tree's user.
    int64_t offset() const { return _offset; }

  private:
    std::shared_ptr<FileHandle> _file;
    int64_t _offset;
    int64_t _length;
    uint32_t _type;
    int64_t _nextChild = 0;
};

}  // namespace trevalo
