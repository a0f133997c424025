/*
 * Checks how MP4Atom walks the children of a box in a file. nextChild advances a cursor that stays
 * at the end once it gets there, childOfType searches from a given offset and moves that same
 * cursor, and readAt reads relative to a box's content. Files are built with the Mp4Bytes helpers
 * and opened through FileHandle. The cases cover 32-bit, 64-bit and zero sizes, uuid headers, and
 * sizes that are too small or that overrun.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FileHandle.h"
#include "MP4Atom.h"
#include "Mp4Bytes.h"

namespace trevalo::test {
namespace {

constexpr uint32_t kMoov = MP4Atom::fourCC("moov");
constexpr uint32_t kFree = MP4Atom::fourCC("free");
constexpr uint32_t kSkip = MP4Atom::fourCC("skip");
constexpr uint32_t kUuid = MP4Atom::fourCC("uuid");

// A child as found: type, content offset relative to the parent's content
// start, content length.
struct Child {
    // offset is where the content starts, not the header, measured from the parent's content.
    uint32_t type;
    int64_t offset;
    int64_t length;
    bool operator==(const Child&) const = default;
};
// Prints the type as its four characters, high byte first.
void PrintTo(const Child& c, std::ostream* os) {
    *os << "{"
        << std::string{char(c.type >> 24), char(c.type >> 16), char(c.type >> 8), char(c.type)}
        << " @" << c.offset << " +" << c.length << "}";
}

struct ChildCase {
    const char* name;
    Bytes content;  // content of the parent box
    std::vector<Child> children;
};
void PrintTo(const ChildCase& c, std::ostream* os) {
    *os << c.name;
}

// Stands in for the 16-byte extended type that follows a uuid header.
const Bytes kUuidExt(16, 0x11);

class NextChild : public ::testing::TestWithParam<ChildCase> {};

// The parent is a "moov" box followed by 64 more bytes of file, so a child
// that overruns the parent would still find bytes in the file.
TEST_P(NextChild, EnumeratesChildrenInsideTheParent) {
    const ChildCase& c = GetParam();
    TempDir dir;
    const std::string path =
        dir.write("f.mp4", cat({box("moov", c.content), box("free", Bytes(56, 0xee))}));
    const auto file = FileHandle::fileHandleForReadingAtPath(path);
    ASSERT_TRUE(file);
    // A root atom spans the whole file, so moov is found as its first child. An offset of 8 shows
    // that offset() points past moov's 8-byte header.
    MP4Atom root(0, file->fileSize(), MP4Atom::fourCC("file"), file);
    const auto moov = root.nextChild();
    ASSERT_TRUE(moov);
    ASSERT_EQ(moov->type(), kMoov);
    ASSERT_EQ(moov->offset(), 8);

    std::vector<Child> found;
    while (const auto child = moov->nextChild()) {
        found.push_back({child->type(), child->offset() - moov->offset(), child->length()});
        // Caps the loop so that a cursor which never ends fails the test instead of hanging it.
        ASSERT_LE(found.size(), 16u);
    }
    EXPECT_EQ(found, c.children);
    // The end of an iteration stays the end.
    EXPECT_EQ(moov->nextChild(), nullptr);
    EXPECT_EQ(moov->nextChild(), nullptr);
}

// In PlainSizes, free has its header at 0 and 4 bytes of content at 8, and skip has its header at
// 12 and content at 20. A large header takes 16 bytes, so skip follows at 24 with content at 32. A
// uuid header takes 24 bytes, 8 plus the 16-byte extension, so skip's header sits at 29 and its
// content at 37. A size of zero reaches the parent's end. A size smaller than its header, a child
// that overruns, an unreadable 64-bit size, or a 64-bit size of 2^63 or more ends the iteration
// and keeps only the children found earlier.
INSTANTIATE_TEST_SUITE_P(
    Boxes, NextChild,
    ::testing::Values(
        ChildCase{"PlainSizes",
                  cat({box("free", Bytes(4, 1)), box("skip", {})}),
                  {{kFree, 8, 4}, {kSkip, 20, 0}}},
        ChildCase{"SizeZeroSpansToParentEnd",
                  cat({box("free", {}), rawBox(0, "skip", Bytes(10, 2))}),
                  {{kFree, 8, 0}, {kSkip, 16, 10}}},
        ChildCase{"LargeSize",
                  cat({largeBox("free", Bytes(8, 3)), box("skip", {})}),
                  {{kFree, 16, 8}, {kSkip, 32, 0}}},
        ChildCase{"LargeSizeOf2To63EndsIteration",
                  cat({box("skip", {}), rawBox(1, "free", cat({be64(1ull << 63), Bytes(8, 0)}))}),
                  {{kSkip, 8, 0}}},
        ChildCase{"LargeSizeAllOnesEndsIteration",
                  rawBox(1, "free", cat({be64(~0ull), Bytes(8, 0)})),
                  {}},
        ChildCase{"LargeSizeHeaderCutByParentEnd",
                  cat({box("skip", {}), rawBox(1, "free", Bytes(4, 0))}),
                  {{kSkip, 8, 0}}},
        ChildCase{"UuidContentAfter24Bytes",
                  cat({rawBox(8 + 16 + 5, "uuid", cat({kUuidExt, Bytes(5, 4)})), box("skip", {})}),
                  {{kUuid, 24, 5}, {kSkip, 37, 0}}},
        ChildCase{"UuidWithLargeSizeContentAfter32Bytes",
                  rawBox(1, "uuid", cat({be64(16 + 16 + 3), kUuidExt, Bytes(3, 5)})),
                  {{kUuid, 32, 3}}},
        ChildCase{
            "UuidSizeZero", rawBox(0, "uuid", cat({kUuidExt, Bytes(6, 6)})), {{kUuid, 24, 6}}},
        ChildCase{"ChildOverrunsParent",
                  cat({box("skip", {}), rawBox(40, "free", Bytes(8, 0))}),
                  {{kSkip, 8, 0}}},
        ChildCase{"ParentWithSevenBytes", Bytes{0, 0, 0, 7, 'f', 'r', 'e'}, {}},
        ChildCase{"ParentWithNoBytes", {}, {}},
        ChildCase{"SizeSmallerThanHeader", cat({rawBox(7, "free", Bytes(16, 0))}), {}},
        ChildCase{
            "LargeSizeSmallerThanItsHeader", rawBox(1, "free", cat({be64(12), Bytes(8, 0)})), {}},
        ChildCase{"UuidSizeSmallerThanItsHeader",
                  cat({box("skip", {}), rawBox(20, "uuid", cat({kUuidExt, Bytes(4, 0)}))}),
                  {{kSkip, 8, 0}}},
        ChildCase{"LargeUuidSizeSmallerThanItsHeader",
                  rawBox(1, "uuid", cat({be64(30), kUuidExt, Bytes(8, 0)})),
                  {}},
        ChildCase{"UuidSizeZeroWithoutRoomForItsHeader",
                  cat({box("skip", {}), rawBox(0, "uuid", Bytes(8, 0))}),
                  {{kSkip, 8, 0}}}),
    [](const auto& info) { return info.param.name; });

class ChildOfType : public ::testing::Test {
  protected:
    // The moov content is 38 bytes, so the file is 46 bytes long and ends at mdat's header.
    void SetUp() override {
        // moov: free(4) skip free(2) mdat, children at 0, 12, 20, 30.
        const Bytes content = cat(
            {box("free", Bytes(4, 0)), box("skip", {}), box("free", Bytes(2, 7)), box("mdat", {})});
        const std::string path = dir_.write("f.mp4", box("moov", content));
        file_ = FileHandle::fileHandleForReadingAtPath(path);
        ASSERT_TRUE(file_);
        // Builds moov directly from its content offset and length, without going through a root
        // atom.
        moov_ = MP4Atom::atomAt(8, static_cast<int32_t>(content.size()), kMoov, file_);
    }

    TempDir dir_;
    std::shared_ptr<FileHandle> file_;
    std::shared_ptr<MP4Atom> moov_;
};

// The offset argument is where the search begins, relative to moov's content: 0 finds the first
// free, at content 16. A start of 12 lands on skip and moves past it to the second free, whose
// header is at 20, giving content at 8 + 20 + 8 = 36.
TEST_F(ChildOfType, LeavesTheCursorBehindTheBoxFound) {
    const auto first = moov_->childOfType(kFree, 0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->offset(), 16);
    const auto next = moov_->nextChild();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->type(), kSkip);
    const auto second = moov_->childOfType(kFree, 12);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->offset(), 36);
    EXPECT_EQ(second->length(), 2);
    EXPECT_EQ(moov_->nextChild()->type(), MP4Atom::fourCC("mdat"));
}

TEST_F(ChildOfType, FindsNothingOutsideTheChildren) {
    EXPECT_EQ(moov_->childOfType(MP4Atom::fourCC("trak"), 0), nullptr);
    // Starting at 20 begins after skip's header at 12, so skip is never seen.
    EXPECT_EQ(moov_->childOfType(kSkip, 20), nullptr);  // past the only "skip"
    EXPECT_EQ(moov_->childOfType(kFree, -8), nullptr);  // would read the parent's header
    EXPECT_EQ(moov_->childOfType(kFree, 1000), nullptr);
}

// readAt(-4, 20) begins at file offset 32, and only 14 bytes remain before the 46-byte end. Those
// bytes are the free type, its two bytes of content, and mdat's header.
TEST_F(ChildOfType, ReadAtIsRelativeToTheContentAndShortAtTheEndOfTheFile) {
    const auto free2 = moov_->childOfType(kFree, 12);
    ASSERT_TRUE(free2);
    EXPECT_EQ(free2->readAt(0, 2), (Bytes{7, 7}));
    // No limit at the content's end; the file's end shortens the read.
    EXPECT_EQ(free2->readAt(-4, 20), cat({fourcc("free"), Bytes{7, 7}, be32(8), fourcc("mdat")}));
    EXPECT_TRUE(free2->readAt(0, -1).empty());
    EXPECT_TRUE(free2->readAt(-1000, 4).empty());
}

}  // namespace
}  // namespace trevalo::test
