#include "remote/agent/physical_panel_session.hpp"

#include <qcoro/qcorofuture.h>
#include <unistd.h>


#include "platform/runtime/clock/unix_seconds.hpp"
#include "remote/agent/physical_panel_child.hpp"
#include "remote/agent/physical_panel_document.hpp"
#include "remote/agent/physical_panel_envelope.hpp"
#include "remote/agent/physical_panel_line.hpp"
#include "remote/agent/physical_panel_worker.hpp"

namespace tw::RemotePhysicalPanelProvider {

namespace {

using Started = Expected<std::shared_ptr<Session>, PhysicalPanelError>;

constexpr double kFirstLineWait = 25;
constexpr double kFinalLineWait = 310;

// The queue that starts workers, so the caller's thread never blocks.
platform::SerialQueue& startQueue() {
  static platform::SerialQueue queue("com.vesk.Quorvane.panel-start");
  return queue;
}

Started startBlocking(const PhysicalPanelRequest& request, const std::string& executable) {
  const Unexpected<PhysicalPanelError> invalid{PhysicalPanelError(PhysicalPanelFailure::invalidRequest())};
  std::string envelope;
  try {
    envelope = json::encode(Envelope{static_cast<int32_t>(::getpid()), request});
  } catch (const json::EncodeError&) {
    return invalid;
  }
  if (envelope.size() > maximumLine) return invalid;

  auto child = startPanelChild(executable, "--physical-panel-worker");
  if (!child) return Unexpected{child.error()};
  // From here on every failure closes the worker's input as it returns, and
  // the worker ends on its own.
  if (!writeLine(child->input.get(), envelope)) return Unexpected{PhysicalPanelError(PhysicalPanelFailure::cancelled())};
  const auto first = line(child->output.get(), platform::wallSeconds(platform::Clock::system()) + kFirstLineWait);
  if (!first) return Unexpected{first.error()};
  auto initial = decodeDocument<PhysicalPanelResult>(*first, maximumLine);
  if (!initial) return Unexpected{initial.error()};

  const std::string state = initial->state;
  auto session = std::make_shared<Session>(std::move(*initial), child->process, std::move(child->input),
                                           std::move(child->output));
  if (state != "active") session->cancel();
  return session;
}

}  // namespace

Session::Session(PhysicalPanelResult initial, pid_t process, platform::UniqueFd input, platform::UniqueFd output)
    : initial_(std::move(initial)), process_(process), input_(std::move(input)), output_(std::move(output)) {
  if (initial_.state != "active" && initial_.state != "qualified") result_ = initial_;
}

Session::~Session() {
  cancel();
  (void)workerRunning();  // reaps a worker that has ended
}

void Session::cancel() {
  const std::lock_guard hold(lock_);
  if (closed_) return;
  closed_ = true;
  input_.reset();
}

QCoro::Task<PhysicalPanelResult> Session::completion() {
  const auto self = shared_from_this();  // the session outlives the wait
  auto answered = completionQueue_.run([this] { return awaitFinal(); });
  const PhysicalPanelResult result = co_await answered;
  co_return result;
}

PhysicalPanelResult Session::awaitFinal() {
  {
    const std::lock_guard hold(lock_);
    if (result_) return *result_;
  }
  PhysicalPanelResult result{"recoveryUnknown", initial_.panels, initial_.panels, "workerDisconnected"};
  if (const auto text = line(output_.get(), platform::wallSeconds(platform::Clock::system()) + kFinalLineWait)) {
    if (auto decoded = decodeDocument<PhysicalPanelResult>(*text, maximumLine)) result = std::move(*decoded);
  }
  if (result.state == "recoveryUnknown" && workerRunning()) cancel();
  const std::lock_guard hold(lock_);
  result_ = result;
  return result;
}

bool Session::workerRunning() {
  const std::lock_guard hold(lock_);
  return panelChildRunning(process_, reaped_);
}

QCoro::Task<Expected<std::shared_ptr<Session>, PhysicalPanelError>> start(PhysicalPanelRequest request,
                                                                          std::string executable) {
  auto started = startQueue().run(
      [request = std::move(request), executable = std::move(executable)] { return startBlocking(request, executable); });
  Started session = co_await started;
  co_return session;
}

QCoro::Task<Expected<std::shared_ptr<Session>, PhysicalPanelError>> start(PhysicalPanelRequest request) {
  auto task = start(std::move(request), ownExecutable());
  Started session = co_await std::move(task);
  co_return session;
}

}  // namespace tw::RemotePhysicalPanelProvider
