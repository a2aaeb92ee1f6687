#pragma once

#include <string>
#include <string_view>

namespace tw::platform {

// "<action> <path>: <reason>" for a failed system call, e.g.
// "open /x/lock: No such file or directory". Thread-safe, unlike strerror.
std::string errnoMessage(std::string_view action, std::string_view path, int error);

}  // namespace tw::platform
