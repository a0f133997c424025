#include "MP4Atom.h"

#include <utility>

namespace trevalo {

namespace {

constexpr int64_t kHeader = 8;
constexpr int64_t kLargeHeader = 16;
constexpr int64_t kExtendedType = 16;

uint64_t bigEndian(const uint8_t* p, int count) {
    uint64_t v = 0;
    for (int i = 0; i < count; ++i) v = v << 8 | p[i];
    return v;
}

}  // namespace

std::shared_ptr<MP4Atom> MP4Atom::atomAt(int64_t offset, int32_t size, uint32_t type,
                                         std::shared_ptr<FileHandle> file) {
    return std::make_shared<MP4Atom>(offset, size, type, std::move(file));
}

MP4Atom::MP4Atom(int64_t offset, int64_t length, uint32_t type, std::shared_ptr<FileHandle> file)
    : _file(std::move(file)), _offset(offset), _length(length), _type(type) {}

std::vector<uint8_t> MP4Atom::readAt(int64_t offset, int32_t size) {
    int64_t pos = 0;
    if (!_file || size <= 0 || __builtin_add_overflow(_offset, offset, &pos) || pos < 0) return {};
    if (!_file->seekToFileOffset(pos)) return {};
    return _file->readDataOfLength(size);
}

std::shared_ptr<MP4Atom> MP4Atom::nextChild() {
    const int64_t c = _nextChild;
    const int64_t l = _length;
    // A cursor before the content would read outside this box.
    if (c < 0 || c > l - kHeader) return nullptr;

    const std::vector<uint8_t> head = readAt(c, kHeader);
    if (head.size() != kHeader) return nullptr;
    const uint32_t size32 = static_cast<uint32_t>(bigEndian(head.data(), 4));
    const uint32_t type = static_cast<uint32_t>(bigEndian(head.data() + 4, 4));

    int64_t size = 0;
    int64_t header = kHeader;
    if (size32 == 0) {
        size = l - c;
    } else if (size32 == 1) {
        header = kLargeHeader;
        // The 64-bit size itself must lie inside this box.
        if (l - c < kLargeHeader) return nullptr;
        const std::vector<uint8_t> large = readAt(c + kHeader, 8);
        if (large.size() != 8) return nullptr;
        const uint64_t size64 = bigEndian(large.data(), 8);
        if (size64 > static_cast<uint64_t>(INT64_MAX)) return nullptr;
        size = static_cast<int64_t>(size64);
    } else {
        size = size32;
    }
    if (type == fourCC("uuid")) header += kExtendedType;

    // A size smaller than its own header ends the iteration, like an overrun.
    if (size < header || size > l - c) return nullptr;

    _nextChild = c + size;
    // Content lengths are 32-bit; a box of 2 GiB or more wraps to a smaller or
    // negative length, which stays inside the box and yields no children.
    return atomAt(_offset + c + header, static_cast<int32_t>(size - header), type, _file);
}

std::shared_ptr<MP4Atom> MP4Atom::childOfType(uint32_t type, int64_t startAt) {
    setChildOffset(startAt);
    // Every child found moves the cursor forward by at least its header.
    while (std::shared_ptr<MP4Atom> child = nextChild()) {
        if (child->type() == type) return child;
    }
    return nullptr;
}

}  // namespace trevalo
