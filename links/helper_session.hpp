#pragma once

#include <qcoro/qcorotask.h>

#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "links/helper_session_child.hpp"
#include "links/helper_session_password.hpp"
#include "rpc/rpc_request.hpp"
#include "rpc/rpc_response.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/tasks/serial_queue.hpp"

namespace tw {

// The client end of every request to the helper of one Mac. A request goes
// either to a one-shot run of `executable` with `arguments` (request on
// standard input, reply on standard output) or, when the helper offers it, to
// one resident child started with `serveArguments` that answers one line per
// request line. For another Mac `executable` is "/usr/bin/ssh" and the remote
// command is part of the arguments.
//
// Requests run one at a time on the session's own queue; the caller's
// coroutine is suspended meanwhile, so the main loop never blocks.
class HelperSession {
 public:
  // The operations a resident read process serves.
  static std::span<const std::string_view> operations();
  static bool servesResident(std::string_view operation);

  static constexpr std::string_view readsCapability = "persistent-reads-v1";
  static constexpr std::string_view serveReadsOption = "--serve-reads";
  static constexpr std::string_view serveMacPowerOption = "--serve-mac-power";
  static constexpr std::string_view macPowerAuthOption = "--mac-power-auth";
  static constexpr std::string_view sshExecutable = "/usr/bin/ssh";

  // Requests of 1 MiB or more are refused; a reply line may hold 4 MiB.
  static constexpr size_t requestLimit = 1'048'576;
  static constexpr size_t replyLimit = 4'194'304;
  static constexpr size_t passwordLimit = 4'096;

  // Starts no process. `clock` is read for deadlines and for how long an
  // answer without the capability is trusted.
  HelperSession(std::string executable, std::vector<std::string> arguments, std::vector<std::string> serveArguments,
                double timeout = 45, double legacyProbeInterval = 30, bool powerSession = false,
                const platform::Clock& clock = platform::Clock::system());
  // Closes the session and waits for the request in progress, if any.
  ~HelperSession();
  HelperSession(const HelperSession&) = delete;
  HelperSession& operator=(const HelperSession&) = delete;

  // Sends `request` and returns the helper's reply. `password` (its bytes and
  // one final line feed) is accepted only by a power session and only for a
  // Mac power write; it is zeroed once sent.
  QCoro::Task<Expected<RPCResponse, QuorvaneError>> request(RPCRequest request,
                                                            std::optional<HelperSessionPassword> password = {});

  // Refuses every later request, ends a request that is waiting on the
  // resident child within 50 ms, and then ends the child.
  void close();

  const std::string& executable() const { return executable_; }
  const std::vector<std::string>& arguments() const { return arguments_; }
  const std::vector<std::string>& serveArguments() const { return serveArguments_; }
  bool powerSession() const { return powerSession_; }

 private:
  struct Deadline;

  Expected<RPCResponse, QuorvaneError> exchange(const RPCRequest& request, const HelperSessionPassword* password);
  Expected<RPCResponse, QuorvaneError> perform(const RPCRequest& request, const HelperSessionPassword* password);
  Expected<void, QuorvaneError> negotiate();
  Expected<RPCResponse, QuorvaneError> oneShot(const std::string& encoded, const HelperSessionPassword* password);
  Expected<RPCResponse, QuorvaneError> resident(const RPCRequest& request, const std::string& encoded,
                                                const HelperSessionPassword* password);
  Expected<void, QuorvaneError> writeLine(std::string_view line, const Deadline& deadline);
  Expected<std::string, QuorvaneError> readLine(const Deadline& deadline);
  Expected<RPCResponse, QuorvaneError> decoded(std::string_view reply) const;
  void stop();
  bool isClosed() const;
  double uptime() const;
  std::string_view capability() const;

  const std::string executable_;
  const std::vector<std::string> arguments_;
  const std::vector<std::string> serveArguments_;
  const double timeout_;
  const double legacyProbeInterval_;
  const bool powerSession_;
  const platform::Clock& clock_;

  mutable std::mutex lock_;
  bool closed_ = false;  // guarded by lock_

  // Touched only on queue_.
  std::optional<bool> supportsSession_;
  double lastNegotiation_ = -std::numeric_limits<double>::infinity();
  std::optional<HelperSessionChild> process_;
  std::string buffered_;

  // Last, so that it is destroyed first: its thread finishes the work already
  // queued while every field above still exists.
  platform::SerialQueue queue_{"Quorvane.helper-session"};
};

}  // namespace tw
