// Feeds arbitrary files to the avcC locator and to a recursive walk of the box tree.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "AvcCLocator.h"
#include "FileHandle.h"
#include "MP4Atom.h"
#include "POCState.h"
#include "avcCHeader.h"

using trevalo::avcCHeader;
using trevalo::FileHandle;
using trevalo::MP4Atom;

namespace {

constexpr int kMaxDepth = 8;

// Every child lies inside its parent; its content is read as far as the
// parent allows.
void walk(MP4Atom& parent, int depth) {
    while (const std::shared_ptr<MP4Atom> child = parent.nextChild()) {
        const int64_t start = child->offset();
        const int64_t length = child->length() < 0 ? 0 : child->length();
        if (start < parent.offset() || start + length > parent.offset() + parent.length()) {
            __builtin_trap();
        }
        const std::vector<uint8_t> head =
            child->readAt(0, length < 16 ? static_cast<int32_t>(length) : 16);
        if (static_cast<int64_t>(head.size()) > length) __builtin_trap();
        if (depth < kMaxDepth) walk(*child, depth + 1);
    }
    // Asked again at the end: still nothing.
    if (parent.nextChild()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    const int fd = memfd_create("box_reader_fuzzer", MFD_CLOEXEC);
    if (fd < 0) return 0;
    const auto file = std::make_shared<FileHandle>(fd);
    for (size_t done = 0; done < size;) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) return 0;
        done += static_cast<size_t>(n);
    }

    std::vector<uint8_t> record;
    if (trevalo::locateAvcC(file, record)) {
        if (record.size() < 5 || record.size() > size) __builtin_trap();
        // An exact-size copy, so a read past the record is caught.
        const std::vector<uint8_t> copy(record);
        const avcCHeader avc(copy.data(), static_cast<int32_t>(copy.size()));
        for (const trevalo::NALUnit* u : {&avc.sps(), &avc.pps()}) {
            if (!u->IsEmpty() && (u->Start() < copy.data() ||
                                  u->Start() + u->Length() > copy.data() + copy.size())) {
                __builtin_trap();
            }
        }
        trevalo::POCState state;
        state.Setup(avc);
    } else if (!record.empty()) {
        __builtin_trap();
    }

    MP4Atom root(0, static_cast<int64_t>(size), MP4Atom::fourCC("file"), file);
    walk(root, 0);
    // childOfType from an offset taken from the input, then onwards.
    if (size >= 6) {
        const uint32_t type =
            uint32_t{data[0]} << 24 | uint32_t{data[1]} << 16 | uint32_t{data[2]} << 8 | data[3];
        const int64_t start = int64_t{static_cast<int8_t>(data[4])} * 4;
        if (const auto box = root.childOfType(type, start)) walk(*box, kMaxDepth);
        root.nextChild();
    }
    return 0;
}
