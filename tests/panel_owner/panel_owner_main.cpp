// A background agent that owns panel workers, for the tests of the panel
// worker and watchdog processes. It is copied into a fixture bundle as the
// background agent and signed there, so its workers and watchdogs trust it
// as their parent. Like the application, it first runs the child modes:
//
//   "Tarnwick Background" --physical-panel-worker | --physical-panel-watchdog
//
// Its copies carry the build's production relay deployment, as the tests'
// fixtures do, so that a forwarded permit's authority can be matched. Otherwise it reads commands from standard input, one a line, and answers
// each with one line:
//
//   directory                 the remote state directory
//   start REQUEST             starts a worker: its first result, or "failed <reason>"
//   forward TAG REQUEST       the same, forwarded under a permit of this process
//                             for authority TAG, guarded by the desk store
//   worker                    the worker's process id
//   cancel                    cancels the session: "cancelled"
//   completion                the session's completion
//   watchdog REQUEST          starts a watchdog for REQUEST: "started"
//   send LINE                 writes LINE to the watchdog: "sent"
//   read                      the watchdog's next line within 5 s, or "end"
//   hangup                    closes the watchdog's input: "closed"

#include <qcoro/qcorotask.h>
#include <unistd.h>

#include <QCoreApplication>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "desk/desk_storage.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/clock/unix_seconds.hpp"
#include "platform/runtime/processes/pipe.hpp"
#include "platform/runtime/processes/spawn.hpp"
#include "remote/agent/physical_panel_envelope.hpp"
#include "remote/agent/physical_panel_line.hpp"
#include "remote/agent/physical_panel_session.hpp"
#include "remote/agent/physical_panel_worker.hpp"
#include "remote/control/control_environment.hpp"
#include "remote/host/remote_execution_context.hpp"
#include "remote/native/remote_profile_guard.hpp"
#include "remote/permits/remote_local_consent.hpp"
#include "remote/permits/remote_native_console.hpp"
#include "remote/permits/remote_native_leases.hpp"
#include "remote/protocol/remote_bytes.hpp"

namespace {

namespace provider = tw::RemotePhysicalPanelProvider;
using Started = tw::Expected<std::shared_ptr<provider::Session>, tw::PhysicalPanelError>;

void answer(const std::string& text) { std::cout << text << std::endl; }

std::optional<tw::PhysicalPanelRequest> requestOf(const std::string& text) {
  auto request = tw::json::decode<tw::PhysicalPanelRequest>(text);
  return request ? std::optional(*request) : std::nullopt;
}

QCoro::Task<std::optional<Started>> started(tw::PhysicalPanelRequest request) {
  auto task = provider::start(std::move(request));
  Started session = co_await std::move(task);
  co_return session;
}

QCoro::Task<tw::PhysicalPanelResult> completed(std::shared_ptr<provider::Session> session) {
  auto task = session->completion();
  tw::PhysicalPanelResult result = co_await std::move(task);
  co_return result;
}

// A live permit of this process for the request's console session, under
// the present consent generation, guarded by the desk store's state.
// The registry lives as long as this process: letting it go deletes its lease files.
bool forward(tw::PhysicalPanelRequest& request, const std::string& tag, tw::RemoteNativeLeases& leases) {
  const auto directory = tw::ControlEnvironment::directory();
  const auto generation = tw::RemoteLocalConsent::generation(directory.string());
  if (!generation) return false;
  const tw::DeskStorage store(directory.parent_path().parent_path(), {});
  const auto target = store.captureSelectedProfileTarget();
  if (!target) return false;
  tw::RemoteExecutionContext context;
  context.peer = "peer-A";
  context.scope = tw::RemoteNativeConsole::current();
  context.expiresAt = static_cast<int64_t>(request.expiresAt) + 60;
  context.consentGeneration = *generation;
  const auto digest = tw::RemoteBytes::id(std::vector<uint8_t>{4, 5, 6});
  const auto permit = leases.create(context, tag, leases.currentGeneration(context.peer), digest,
                                    tw::RemoteProfileGuard::of(*target));
  if (!permit || !permit->canonical()) return false;
  request.forwardAuthorization = tw::PhysicalPanelForwardAuthorization{*permit->canonical(), *generation};
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (provider::runWorkerIfRequested(std::vector<std::string>(argv, argv + argc))) return 0;
  QCoreApplication application(argc, argv);

  tw::RemoteNativeLeases leases(tw::ControlEnvironment::directory().string());
  std::shared_ptr<provider::Session> session;
  tw::platform::UniqueFd watchdogInput;
  tw::platform::UniqueFd watchdogOutput;
  std::string command;
  while (std::getline(std::cin, command)) {
    const auto space = command.find(' ');
    const std::string verb = command.substr(0, space);
    std::string rest = space == std::string::npos ? "" : command.substr(space + 1);
    if (verb == "directory") {
      answer(tw::ControlEnvironment::directory().string());
    } else if (verb == "start" || verb == "forward") {
      std::string tag;
      if (verb == "forward") {
        tag = rest.substr(0, rest.find(' '));
        rest = rest.substr(std::min(rest.size(), tag.size() + 1));
      }
      auto request = requestOf(rest);
      if (!request || (verb == "forward" && !forward(*request, tag, leases))) {
        answer("failed request");
        continue;
      }
      const auto result = QCoro::waitFor(started(std::move(*request)));
      if (!*result) {
        answer("failed " + result->error().text());
        continue;
      }
      session = **result;
      answer(tw::json::encode(session->initial()));
    } else if (verb == "worker" && session) {
      answer(std::to_string(session->process()));
    } else if (verb == "cancel" && session) {
      session->cancel();
      answer("cancelled");
    } else if (verb == "completion" && session) {
      answer(tw::json::encode(QCoro::waitFor(completed(session))));
    } else if (verb == "watchdog") {
      auto request = requestOf(rest);
      auto input = tw::platform::makePipe();
      auto output = tw::platform::makePipe();
      if (!request || !input || !output) {
        answer("failed");
        continue;
      }
      const auto& own = provider::ownExecutable();
      if (!tw::platform::spawnProgram(own, {"--physical-panel-watchdog"}, std::nullopt,
                                      {input->read.get(), output->write.get(), -1})) {
        answer("failed");
        continue;
      }
      watchdogInput = std::move(input->write);
      watchdogOutput = std::move(output->read);
      provider::writeLine(watchdogInput.get(),
                          tw::json::encode(provider::Envelope{static_cast<int32_t>(::getpid()), *request}));
      answer("started");
    } else if (verb == "send") {
      answer(provider::writeLine(watchdogInput.get(), rest) ? "sent" : "unsent");
    } else if (verb == "read") {
      const auto text = provider::line(watchdogOutput.get(),
                                       tw::platform::wallSeconds(tw::platform::Clock::system()) + 5);
      answer(text ? *text : "end");
    } else if (verb == "hangup") {
      watchdogInput.reset();
      answer("closed");
    } else {
      answer("unknown");
    }
  }
  return 0;
}
