// Reading the remote file's size from the header lines libcurl reports for
// an FTP size query ("Content-Length: 1234\r\n").
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace trevalo::ftp {

// The number in a line of `length` bytes (not zero-terminated) that begins
// with "Content-Length: " followed by decimal digits; nothing for any other
// line or a number beyond int64_t. Reads no byte past `length`. Any thread.
std::optional<int64_t> contentLength(const char* line, std::size_t length);

}  // namespace trevalo::ftp
