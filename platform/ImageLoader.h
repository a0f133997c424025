// Decodes still images (PNG and the other formats FFmpeg reads) into
// premultiplied BGRA pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace trevalo::platform {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bgra;  // premultiplied B, G, R, A; rows of width * 4 bytes
};

// Decodes an encoded image held in memory. An empty image when it cannot be
// decoded. Any thread.
Image decodeImage(const uint8_t* data, size_t size);

}  // namespace trevalo::platform
