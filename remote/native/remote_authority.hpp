#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "remote/native/remote_admission.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw {

struct RemoteConfiguration;

// The authority tag: a 43-character fingerprint (base64url of a SHA-256) of
// everything in this Mac's remote configuration that decides what a peer may
// do, and the authority file in the remote state directory D that holds the
// tag of the configuration in force. Every native permit carries the tag it
// was issued under and is checked against the file, so any change of the
// configuration ends every permit at once, in every process.
//
// A pin merge parks a pending tag ("p1." and 43 characters) in the file while
// it changes the stored record; no configuration tag matches it, so no permit
// passes meanwhile. Writers of every process are serialised by an advisory
// lock on D/"remote-authority-write.lock" that is tried once, never waited
// for; readers take no lock, because the file is replaced by a rename after a
// flush. Stateless; safe from any thread.
struct RemoteAuthority {
  static constexpr std::string_view writeLockName = "remote-authority-write.lock";
  static constexpr std::string_view localAuthoritiesFolder = "local-authorities";

  // The plain tag of a configuration. Fails as its identity fails to derive,
  // or with protocolError when a field would break the transcript.
  static Expected<std::string, RemoteError> tag(const RemoteConfiguration& configuration);

  // Stores a plain tag, whatever the file held before. A pending tag or any
  // other form is protocolError; a held write lock is busy.
  static Expected<void, RemoteError> write(std::string_view tag, const std::string& directory);

  // Stores `replacement` only while the file holds exactly `expected`
  // (conflict otherwise, the file unchanged). Both may be plain or pending.
  // `admission` is called three times under the write lock: after taking
  // it, before the write, and just before the new file is moved into place.
  static Expected<void, RemoteError> replace(std::string_view expected, std::string_view replacement,
                                             const std::string& directory, const RemoteAdmission& admission);

  // Whether the file in force holds exactly `tag`: the authority file, or
  // with `localID` (a lower-case version-4 UUID) the local agent's token
  // file D/"local-authorities"/<localID>. Every problem answers false.
  static bool matches(std::string_view tag, const std::string& directory,
                      const std::optional<std::string>& localID = std::nullopt);

 private:
  using Body = std::function<Expected<void, RemoteError>()>;

  // Takes the write lock on D (created with missing ancestors, new folders
  // 0700), calls `admission`, then `body`, and releases the lock.
  static Expected<void, RemoteError> withWriter(const std::string& directory, const RemoteAdmission& admission,
                                                const Body& body);
  // Replaces the authority file through a flushed temporary file, calling
  // `admission` between the flush and the rename. Runs under the write lock.
  static Expected<void, RemoteError> writeUnlocked(std::string_view tag, const std::string& directory,
                                                   const RemoteAdmission& admission);
};

}  // namespace tw
