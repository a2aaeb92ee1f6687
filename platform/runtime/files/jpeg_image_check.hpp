#pragma once

#include <cstdint>
#include <span>

namespace tw::platform {

// Whether `bytes` are exactly one JPEG image of `width` x `height` raw pixels
// (no orientation applied) that decodes in full. The size in the header is
// compared before anything is decoded, and an image larger than
// `maximumSide` on either side is refused unread, so a hostile header cannot
// make the reader allocate what the caller never allowed; the reader's own
// allocation limit stays on as well.
bool isJpegImage(std::span<const uint8_t> bytes, int width, int height, int maximumSide);

}  // namespace tw::platform
