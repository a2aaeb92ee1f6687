#pragma once

#include <string>

#include "base/expected.hpp"

namespace tw::platform {

// The whole content of the file at `path`, read through to its end; fails
// when it cannot be opened or read.
Expected<std::string> readFileContents(const std::string& path);

// What remains of an open file, from its current offset to its end; `path`
// names it in errors.
Expected<std::string> readDescriptorContents(int fd, const std::string& path);

}  // namespace tw::platform
