#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/expected.hpp"

namespace tw::platform {

// 64-bit FNV-1a of `bytes`: a short, stable name for a longer text (a home
// folder, a bundle identifier) in paths that must stay within socket limits.
uint64_t fnv1a64(std::string_view bytes);

// The per-user runtime folder of this Mac, `/tmp/tw-<uid>-<H>/` with H the
// FNV-1a hash of the real path of $HOME in upper-case hexadecimal: one Mac is
// one home, so two simulated Macs of one account never share it. Created 0700
// and checked (owner, type, no group or other bits) on every call.
Expected<std::string> runFolder();
// The same for the Mac whose home is `home`.
Expected<std::string> runFolder(const std::string& home);
// Where the run folder of the Mac whose home is `home` lies, computed only:
// for a poster that must not create a folder nobody listens in.
Expected<std::string> runFolderPath(const std::string& home);
// The same for that Mac's processes when they run as `uid`.
Expected<std::string> runFolderPath(const std::string& home, uid_t uid);

// The owner-only folders inside it: the notification bus and the user's
// temporary folder (where reply files between processes go).
Expected<std::string> notificationBusFolder();
// The bus of the Mac whose home is `home` (created like the one of $HOME).
Expected<std::string> notificationBusFolder(const std::string& home);
Expected<std::string> userTemporaryFolder();

}  // namespace tw::platform
