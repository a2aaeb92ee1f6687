#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/expected.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw {

// The file rules of the operation ledger's store. Every entry is named inside
// a directory the call holds open, so a checked directory cannot be swapped
// for another under a running call. Every breach of a rule is `storage`.
struct RemoteLedgerFiles {
  using StoreId = std::array<uint8_t, 32>;

  enum class Kind { missing, file, directory, other };

  // What stands at `name` inside `parent`, without following a final link.
  static Expected<Kind, RemoteError> kindAt(int parent, const char* name);

  // The ownership rule: the entry is the effective user's, has no group or
  // other permission bit, and is a directory, or a regular file with exactly
  // one link.
  static Expected<void, RemoteError> checked(int parent, const char* name, Kind kind);

  // A directory entry opened without following a link and held to the
  // ownership rule.
  static Expected<platform::UniqueFd, RemoteError> openDirectory(int parent, const char* name);

  // The ledger's parent directory by its absolute path, under a weaker rule
  // (it may be shared for reading, like a home folder): the effective user's,
  // and writable by nobody else.
  static Expected<platform::UniqueFd, RemoteError> openParent(const std::string& path);

  static Expected<void, RemoteError> syncDirectory(int fd);

  // The ledger marker: the 64 bytes "TWK-REMOTE-LEDGER/2", LF, the store id
  // in base64url, LF. Written into a new file only, and fully synced.
  static Expected<StoreId, RemoteError> readMarker(int parent, const char* name);
  static Expected<void, RemoteError> writeMarker(int parent, const char* name, const StoreId& id);
};

}  // namespace tw
