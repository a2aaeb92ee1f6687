#pragma once

#include <cstddef>
#include <string>

#include "base/expected.hpp"

namespace tw::platform {

// Reads from `fd` until end of file or until `limit` bytes have been read,
// whichever comes first, going on after short reads and reads interrupted by a
// signal. A caller that must refuse an oversized file asks for one byte more
// than it accepts. Errors name `path`.
Expected<std::string> readAtMost(int fd, size_t limit, const std::string& path);

}  // namespace tw::platform
