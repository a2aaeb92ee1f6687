#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "remote/native/remote_admission.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/shared/remote_shared_authority_marker.hpp"
#include "remote/shared/remote_shared_selector.hpp"
#include "remote/store/remote_keychain.hpp"

namespace tw {

// The shared-desk authority markers of this Mac user, in the folder
// "shared-authority" of the control directory: one owner-private marker file
// per approval ("<approval id>.json"), an index ("index.json") naming the
// marker that speaks for each controller selector, ".pending-" temporaries of
// writes in progress and the writers' empty lock file ".lock".
//
// The disk is the only state: a store is a plain value, caches nothing, and
// any number of stores in any thread or process may share the folder.
// Writers (publish, revoke, retireAll) serialise on an exclusive lock of
// ".lock", waiting at most 5 s of uptime, and replace whole files by a
// flushed rename; they write a marker before the index names it and remove
// one before (or while) the index stops naming it, the index always last, so
// that a reader meets only states it can tell apart. Readers take no lock
// and read the index twice. Every operation runs on the caller's thread.
class RemoteSharedAuthorityStore {
 public:
  static constexpr std::string_view folderName = "shared-authority";
  static constexpr std::string_view indexName = "index.json";
  static constexpr std::string_view lockName = ".lock";
  static constexpr std::string_view pendingPrefix = ".pending-";
  // The largest file read or written, and the most index members.
  static constexpr size_t maximumFileBytes = 65'536;
  static constexpr size_t maximumMembers = 256;

  // Selector key to the approval id of the marker that speaks for it. A
  // missing file reads as version 1 with no members.
  struct Index {
    int64_t v = 1;
    std::map<std::string, std::string> active;

    friend bool operator==(const Index&, const Index&) = default;
  };

  // `wait` gives the lock's uptime, its sleeps and the wall clock that
  // decides whether a marker has expired; tests step a manual clock.
  explicit RemoteSharedAuthorityStore(std::string directory, RemoteKeychain::LockWait wait = {});

  const std::string& directory() const { return directory_; }
  std::string folder() const;

  // Stores `marker` and makes it the one that speaks for its selector,
  // retiring every marker of another host or pair generation, of the same
  // device and kind, or expired. `admission` runs while the lock is awaited,
  // once it is taken and before each step that changes a file; its failure
  // stops the publication with its own error. An approval id is published
  // once (conflict). After any failure past the first admission the new
  // marker file is gone; markers already retired stay retired.
  Expected<void, RemoteError> publish(const RemoteSharedAuthorityMarker& marker,
                                      const RemoteAdmission& admission) const;

  // The marker the index names for `selector`, with the digest of its file,
  // when it is there and speaks for exactly that selector; none otherwise.
  Expected<std::optional<RemoteSharedAuthorityEvidence>, RemoteError> evidence(
      const RemoteSharedSelector& selector) const;

  // Whether the store still holds exactly that marker, byte for byte.
  Expected<bool, RemoteError> isCurrent(const RemoteSharedAuthorityEvidence& evidence) const;

  // Removes the marker of one selector and its index member; nothing is
  // written when the index has none.
  Expected<void, RemoteError> revoke(const RemoteSharedSelector& selector) const;

  // Removes every marker file and the index; ".lock" and ".pending-" files
  // stay. Without the folder nothing happens and nothing is created.
  Expected<void, RemoteError> retireAll() const;

 private:
  using Body = std::function<Expected<void, RemoteError>()>;

  // One file of the folder read whole, 1 to 65,536 bytes, owner-private;
  // none when there is no entry, storage for every other refusal.
  Expected<std::optional<std::string>, RemoteError> regularData(const std::string& name) const;
  Expected<Index, RemoteError> index() const;
  // The exact shape of a marker file's members, then the marker decoded
  // and validated.
  static Expected<RemoteSharedAuthorityMarker, RemoteError> marker(std::string_view bytes);
  Expected<void, RemoteError> validateFolder() const;
  // Creates the folder (0700), checks it, takes the lock and runs `body`
  // once `admission` passes; the lock goes when the body returns.
  Expected<void, RemoteError> locked(const RemoteAdmission& admission, const Body& body) const;
  // Replaces `name` with the canonical form of `value`.
  Expected<void, RemoteError> write(const json::Json& value, const std::string& name,
                                    const RemoteAdmission& finalAdmission) const;
  Expected<void, RemoteError> writeIndex(const Index& index, const RemoteAdmission& finalAdmission) const;
  // Steps of a publication after the marker's name is known to be free;
  // the caller removes the marker file when they fail.
  Expected<void, RemoteError> publishUnder(const RemoteSharedAuthorityMarker& marker, const std::string& key,
                                           const Index& index, const RemoteAdmission& admission) const;
  // Removes one marker file; one already gone counts as removed.
  Expected<void, RemoteError> removeMarkerFile(const std::string& approvalId) const;
  int64_t nowSeconds() const;

  std::string directory_;
  RemoteKeychain::LockWait wait_;
};

}  // namespace tw
