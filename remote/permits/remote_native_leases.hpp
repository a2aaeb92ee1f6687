#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "base/expected.hpp"
#include "remote/native/remote_profile_guard.hpp"
#include "remote/permits/remote_native_permit.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw {

namespace platform {
class Clock;
}
struct RemoteExecutionContext;

// The issuing side's registry of live native permits over one remote state
// directory D. Each permit it issues is written, in canonical form, as a
// lease file D/"remote-live-leases"/<id>; a permit passes only while that
// file holds exactly its bytes, so deleting the file revokes the permit in
// every process at once. One generation per peer, taken when work for it
// starts being prepared and handed back at issue, lets an invalidation stop
// work that was still being prepared. Every operation may be called from
// any thread. Lease files of a process that ended without letting its
// registry go stay behind; they are useless after their deadline.
class RemoteNativeLeases {
 public:
  // Touches no file.
  explicit RemoteNativeLeases(std::string directory, const platform::Clock& clock);
  explicit RemoteNativeLeases(std::string directory);
  RemoteNativeLeases(const RemoteNativeLeases&) = delete;
  RemoteNativeLeases& operator=(const RemoteNativeLeases&) = delete;
  // Invalidates every peer.
  ~RemoteNativeLeases() { invalidate(); }

  // The peer's generation, made when it has none. An upper-case UUID text.
  std::string currentGeneration(const std::string& peer);

  // Issues a permit for `context` and writes its lease file, all under the
  // registry's lock. expired, with nothing written, when the context's
  // consent generation is missing or no longer current, or `generation` is
  // not the peer's current one; the file system's error when the lease
  // folder cannot be made; storage when the lease file cannot be created or
  // written whole (nothing is left behind then).
  Expected<RemoteNativePermit, RemoteError> create(const RemoteExecutionContext& context, const std::string& authority,
                                                   const std::string& generation, const std::string& requestDigest,
                                                   const std::optional<RemoteProfileGuard>& profileGuard = std::nullopt);

  // Forgets the lease and deletes its file; an id the registry does not
  // know changes nothing.
  void remove(const std::string& id);

  // Deletes the lease files of `peer` and gives it a new generation; without
  // a peer, every lease file of the registry, and every generation is
  // forgotten.
  void invalidate(const std::optional<std::string>& peer = std::nullopt);

 private:
  struct Lease {
    std::string file;
    std::string peer;
  };

  std::mutex lock_;
  std::map<std::string, Lease> files_;
  std::map<std::string, std::string> generations_;
  std::string directory_;
  const platform::Clock& clock_;
};

}  // namespace tw
