#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "contracts/shortcut_settings_store.hpp"
#include "rpc/rpc_request.hpp"
#include "rpc/rpc_response.hpp"
#include "platform/runtime/tasks/serial_queue.hpp"

namespace tw {

// Keeps the shortcut switches equal on every Mac of the desk, one Mac per
// call: it tells the owner when this Mac's own settings changed and, when
// either side changed since the last exchange with a Mac, sends this Mac's
// settings (reduced to what that Mac's helper knows) as a merge request and
// merges the answer into the local store. A failed Mac keeps a message and is
// left alone for 10 seconds.
//
// Lives on the main thread: the maps are read and written there only. The
// store calls wait for a file lock without a limit (a helper may hold it), so
// they run on a serial queue of their own rather than on the main thread.
// Calls are not serialized here: the owner's poll never overlaps itself, and
// the owner keeps the synchronizer alive until its calls have ended.
class ShortcutSettingsSynchronizer {
 public:
  // Sends one helper request to the Mac at the address and returns its reply.
  using Request = std::function<QCoro::Task<Expected<RPCResponse, QuorvaneError>>(std::string, RPCRequest)>;
  using Changed = std::function<void()>;
  using Now = std::function<double()>;  // seconds on a monotonic clock

  // `now` defaults to the system uptime.
  ShortcutSettingsSynchronizer(ShortcutSettingsStore store, Request request, Changed changed, Now now = {});

  // Never fails: the outcome is in `errors` and in calls of `changed`. An
  // empty `address` only refreshes the local revision. `remoteRevision` is
  // the revision the other Mac advertises for the newest generation it
  // serves, none when it advertises none.
  QCoro::Task<void> synchronize(std::string address, std::optional<std::string> remoteRevision, bool supportsV2,
                                bool supportsV3);

  // The last failure per Mac, for display; the owner may clear entries.
  std::map<std::string, std::string> errors;

  // The revisions of both sides at the last successful exchange with a Mac.
  struct Exchanged {
    std::string local;
    std::string remote;
  };

 private:
  void recordFailure(const std::string& address, const std::string& message);
  void noteLocalRevision(const std::string& revision);

  ShortcutSettingsStore store_;
  Request request_;
  Changed changed_;
  Now now_;
  std::map<std::string, Exchanged> known_;
  std::map<std::string, double> retryAfter_;
  std::optional<std::string> localRevision_;
  platform::SerialQueue queue_{"shortcut-settings"};
};

}  // namespace tw
