#pragma once

#include <string>

#include "base/expected.hpp"
#include "platform/runtime/files/lock_file.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw {

// Opens one lock file of the remote state (created 0600 when missing, never
// through a final symbolic link) and trusts it only as an empty regular file
// of the effective user with one link and nothing for group or others; any
// other file is storage. The file is open but not locked yet: the caller
// tries the lock, once or in a bounded poll.
Expected<platform::LockFile, RemoteError> openRemoteLockFile(const std::string& path);

}  // namespace tw
