/*
 * Parses the number in a "Content-Length: " line of known length, guarding each digit against
 * int64_t overflow and reading nothing past length.
 */
#include "FtpHeaderLine.h"

#include <limits>
#include <string_view>

namespace trevalo::ftp {

std::optional<int64_t> contentLength(const char* line, std::size_t length) {
    constexpr std::string_view kPrefix = "Content-Length: ";
    if (!line) return std::nullopt;
    const std::string_view text(line, length);
    if (!text.starts_with(kPrefix)) return std::nullopt;
    std::size_t i = kPrefix.size();
    while (i < text.size() && text[i] == ' ') ++i;
    const std::size_t digits = i;
    int64_t value = 0;
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        // Tested before multiplying, so 9223372036854775807 parses but any further digit gives
        // nothing.
        if (value > (kMax - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    // A line with no digits, such as "Content-Length: abc", gives nothing rather than 0.
    if (i == digits) return std::nullopt;
    return value;
}

}  // namespace trevalo::ftp
