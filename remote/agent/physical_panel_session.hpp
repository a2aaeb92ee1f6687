#pragma once

#include <qcoro/qcorotask.h>
#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/expected.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "platform/runtime/tasks/serial_queue.hpp"
#include "remote/agent/physical_panel_failure.hpp"
#include "remote/agent/physical_panel_request.hpp"
#include "remote/agent/physical_panel_result.hpp"

namespace tw::RemotePhysicalPanelProvider {

// The owner's side of one panel worker: the worker's first result, the pipes
// to it, and its final result once known. The worker is never killed:
// closing its standard input (`cancel`) is how it is ended. `cancel` is safe
// from any thread; completions are answered one at a time on the session's
// own queue, whose thread may wait up to 310 s for the final line.
class Session : public std::enable_shared_from_this<Session> {
 public:
  static constexpr const char* completionQueueName = "com.vesk.Quorvane.panel-completion";

  Session(PhysicalPanelResult initial, pid_t process, platform::UniqueFd input, platform::UniqueFd output);
  // Cancels.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const PhysicalPanelResult& initial() const { return initial_; }
  pid_t process() const { return process_; }

  // Closes the worker's standard input, once.
  void cancel();
  // The worker's final result: the stored one, or the next line within
  // 310 s; "recoveryUnknown" with every initially reported panel when the
  // line is missing or garbled, and then the worker's input is closed.
  QCoro::Task<PhysicalPanelResult> completion();

 private:
  PhysicalPanelResult awaitFinal();
  bool workerRunning();

  const PhysicalPanelResult initial_;
  const pid_t process_;
  platform::UniqueFd input_;
  platform::UniqueFd output_;
  std::mutex lock_;
  bool closed_ = false;
  bool reaped_ = false;
  std::optional<PhysicalPanelResult> result_;
  platform::SerialQueue completionQueue_{completionQueueName};
};

// Starts `executable --physical-panel-worker` for `request` and waits up to
// 25 s for its first result line, all off the calling thread. A session whose
// first result is not "active" is cancelled at once; one whose first result
// is neither "active" nor "qualified" is already complete. invalidRequest,
// with nothing started, for a request whose envelope is longer than a line;
// a platform error when the worker cannot be started or written to;
// cancelled or a decoding error for a missing or unreadable first line.
QCoro::Task<Expected<std::shared_ptr<Session>, PhysicalPanelError>> start(PhysicalPanelRequest request,
                                                                          std::string executable);
// The same with this program as the worker (`ownExecutable`).
QCoro::Task<Expected<std::shared_ptr<Session>, PhysicalPanelError>> start(PhysicalPanelRequest request);

}  // namespace tw::RemotePhysicalPanelProvider
