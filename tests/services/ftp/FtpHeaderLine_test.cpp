#include "FtpHeaderLine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace {

using trevalo::ftp::contentLength;

struct HeaderCase {
    const char* line;
    std::optional<int64_t> size;
};

// Each line is handed over in a buffer of exactly its length with no
// terminator, as libcurl does, so a read past the end is caught by ASan.
std::optional<int64_t> parseUnterminated(const std::string& line) {
    const auto buffer = std::make_unique<char[]>(line.size());
    std::memcpy(buffer.get(), line.data(), line.size());
    return contentLength(buffer.get(), line.size());
}

TEST(FtpHeaderLine, ReadsTheSizeOnlyFromAContentLengthLine) {
    const HeaderCase cases[] = {
        {"Content-Length: 1234\r\n", 1234},
        {"Content-Length: 0\r\n", 0},
        {"Content-Length: 2147483648\r\n", int64_t{1} << 31},
        {"Content-Length: 5000000000\r\n", 5000000000},
        {"Content-Length: 9223372036854775807\r\n", INT64_MAX},
        {"Content-Length: 9223372036854775808\r\n", std::nullopt},
        {"Content-Length: 77", 77},
        {"Content-Length: ", std::nullopt},
        {"Content-Length: -5\r\n", std::nullopt},
        {"Content-Length: abc\r\n", std::nullopt},
        {"Content-Length:12\r\n", std::nullopt},
        {"content-length: 12\r\n", std::nullopt},
        {"Last-Modified: Sun, 13 Dec 2026 10:08:05 GMT\r\n", std::nullopt},
        {"213 1234\r\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const HeaderCase& c : cases) {
        EXPECT_EQ(parseUnterminated(c.line), c.size) << "line: " << c.line;
    }
}

TEST(FtpHeaderLine, StopsAtTheGivenLength) {
    // The digits go on in memory beyond the line's length.
    const std::string memory = "Content-Length: 123456789";
    EXPECT_EQ(contentLength(memory.data(), 19), 123);
    EXPECT_EQ(contentLength(memory.data(), 16), std::nullopt);
    EXPECT_EQ(contentLength(memory.data(), 10), std::nullopt);
    EXPECT_EQ(contentLength(nullptr, 0), std::nullopt);
}

}  // namespace
