#include "AvcCLocator.h"

#include "MP4Atom.h"

namespace trevalo {

namespace {

// The track-enabled flag is bit 0 of the fourth byte of the version and flags.
// A track without "tkhd", or whose "tkhd" is too short to hold the flags,
// counts as disabled and is skipped like one.
bool isEnabled(MP4Atom& trak) {
    const std::shared_ptr<MP4Atom> tkhd = trak.childOfType(MP4Atom::fourCC("tkhd"), 0);
    if (!tkhd || tkhd->length() < 4) return false;
    const std::vector<uint8_t> flags = tkhd->readAt(0, 4);
    return flags.size() == 4 && (flags[3] & 1) != 0;
}

std::shared_ptr<MP4Atom> descend(const std::shared_ptr<MP4Atom>& box, uint32_t type,
                                 int64_t startAt) {
    return box ? box->childOfType(type, startAt) : nullptr;
}

}  // namespace

bool locateAvcC(const std::string& path, std::vector<uint8_t>& record) {
    record.clear();
    const std::shared_ptr<FileHandle> file = FileHandle::fileHandleForReadingAtPath(path);
    return file && locateAvcC(file, record);
}

bool locateAvcC(const std::shared_ptr<FileHandle>& file, std::vector<uint8_t>& record) {
    record.clear();
    if (!file) return false;
    const int64_t size = file->fileSize();
    if (size < 0) return false;

    MP4Atom root(0, size, MP4Atom::fourCC("file"), file);
    const std::shared_ptr<MP4Atom> moov = root.childOfType(MP4Atom::fourCC("moov"), 0);
    if (!moov) return false;

    std::shared_ptr<MP4Atom> trak;
    while (std::shared_ptr<MP4Atom> child = moov->nextChild()) {
        if (child->type() == MP4Atom::fourCC("trak") && isEnabled(*child)) {
            trak = child;
            break;
        }
    }
    if (!trak) return false;

    std::shared_ptr<MP4Atom> box = descend(trak, MP4Atom::fourCC("mdia"), 0);
    box = descend(box, MP4Atom::fourCC("minf"), 0);
    box = descend(box, MP4Atom::fourCC("stbl"), 0);
    box = descend(box, MP4Atom::fourCC("stsd"), 0);
    // Behind the version, flags and entry count of the sample description.
    box = descend(box, MP4Atom::fourCC("avc1"), 8);
    // Behind the fixed fields of the visual sample entry.
    box = descend(box, MP4Atom::fourCC("avcC"), 78);
    if (!box || box->length() < 5) return false;

    // Child lengths are 32-bit values, so the cast is exact.
    record = box->readAt(0, static_cast<int32_t>(box->length()));
    if (static_cast<int64_t>(record.size()) != box->length()) {
        record.clear();
        return false;
    }
    return true;
}

}  // namespace trevalo
