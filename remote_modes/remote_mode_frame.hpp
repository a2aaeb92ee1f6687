#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "platform/runtime/crypto/secret_bytes.hpp"
#include "platform/runtime/files/lock_file.hpp"
#include "remote/permits/remote_local_consent.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/relay/remote_configuration.hpp"
#include "remote/store/remote_keychain.hpp"
#include "remote_modes/remote_mode_environment.hpp"

namespace tw {

// One run of a remote child mode that changes this Mac's remote
// configuration: the steps every such mode takes before its own work, what
// they hold, and the ways the run ends. Its order is the lock order of every
// writer of the configuration: the configuration lock (never waited for),
// then the local consent, then the keychain store's own lock inside `load`
// and `save`.
//
// Every ending writes its one line and gives the exit status; a failure
// first wipes the request, finishes an open consent (and says so with the
// change notification) and lets the configuration lock go. One task uses a
// frame, on the main thread.
class RemoteModeFrame {
 public:
  explicit RemoteModeFrame(const RemoteModeEnvironment& environment) : environment_(environment) {}
  RemoteModeFrame(const RemoteModeFrame&) = delete;
  RemoteModeFrame& operator=(const RemoteModeFrame&) = delete;

  // Creates the remote directory (0700, with its missing parents; an existing
  // one is taken as it is) and takes "remote-configuration.lock" in it,
  // exclusively and without waiting, until the run ends. indeterminate when
  // the directory cannot be made; busy when the lock file cannot be opened,
  // fails its checks (a symbolic link, another owner, more than one link,
  // any permission for others) or is held.
  Expected<void, RemoteError> lock();

  // The rest of the shared prologue, under the lock: takes the store, then,
  // with `consent`, begins a local consent and drains the remote GUI
  // operations (at most 5 s), then loads the stored configuration (none when
  // nothing is stored).
  QCoro::Task<Expected<std::optional<RemoteConfiguration>, RemoteError>> prepare(bool consent);

  // Reads the request from standard input, once; the bytes stay with the
  // frame until it ends and are wiped then.
  Expected<std::span<const uint8_t>, RemoteError> readRequest();

  // Valid after `prepare`.
  RemoteKeychain& store() { return *store_; }
  // The open consent, or none.
  RemoteLocalConsent* consent() { return consent_.get(); }
  const RemoteModeEnvironment& environment() const { return environment_; }

  void postChanged() const;

  // From now on a failure ends with `result` (a fixed text) on standard
  // output and status 0: for a mode whose local change already took effect
  // when a later step fails.
  void endFailuresWith(std::string result) { failureResult_ = std::move(result); }

  // The common failure path; status 1, or 0 after `endFailuresWith`.
  int fail(const RemoteError& error);
  // A result object as its compact text, then the line feed apart; status 0
  // (the failure path with indeterminate when it cannot be written).
  int finish(const nlohmann::json& result);
  // A result that is a constant text; status 0.
  int finishFixed(std::string_view result);

 private:
  const RemoteModeEnvironment& environment_;
  std::optional<platform::LockFile> lock_;
  std::optional<RemoteKeychain> store_;
  std::unique_ptr<RemoteLocalConsent> consent_;
  std::optional<platform::crypto::SecretBytes> request_;
  std::optional<std::string> failureResult_;
};

}  // namespace tw
