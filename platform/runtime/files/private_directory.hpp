#pragma once

#include <string>

#include "base/expected.hpp"

namespace tw::platform {

// Creates `path` (and any missing folders above it) with mode 0700, then
// checks what is there with lstat: a real folder, not a symbolic link, owned by
// the effective user, with no permission bit for group or others. An existing
// folder that fails the check is refused, never repaired.
Expected<void> makePrivateDirectory(const std::string& path);

// Creates `path` and any missing folders above it with mode 0700 and leaves
// folders that already exist as they are; fails when a folder cannot be made
// or `path` (followed through links) is not a folder. For a folder whose
// existing mode is the user's own choice, such as the data directory.
Expected<void> makeDirectories(const std::string& path);

// The check alone, for a folder that must already exist.
Expected<void> checkPrivateDirectory(const std::string& path);

}  // namespace tw::platform
