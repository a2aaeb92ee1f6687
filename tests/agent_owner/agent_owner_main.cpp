// A background agent that runs agent mode on a simulated desk, for the tests
// of agent mode with real panel worker and watchdog processes. It is copied
// into a fixture bundle as the background agent and signed there, so that
// its workers trust it as their parent. Like the application, it first runs
// the child modes:
//
//   "Tarnwick Background" --physical-panel-worker | --physical-panel-watchdog
//
// Otherwise it reads commands from standard input, one a line, and answers
// each with one line. Its event loop runs between commands, so a start goes
// on while the test acts on the Mac:
//
//   directory            the remote state directory
//   bind HOST            binds the controller to host identity HOST: "bound"
//   eligibility          "true" or "false"
//   state                the controller's state
//   start TAG S AHEAD    starts agent mode for S seconds with permits for
//                        authority TAG, the context ending AHEAD seconds from
//                        now: "starting"
//   created              waits until the work display object exists: "created"
//   result               waits for the start's end: its record, or "failed <failure>"
//   stop                 the owner's stop: its record, or "failed <failure>"
//   wait                 waits until no session runs or closes: "inactive"
//   request              the last panel worker request
//   worker               the running worker's process id, or "none"
//   launches             how many workers were asked for
//   permits              the two permits of the last start: "<first> <second>"
//   released             the permits released, space separated
//   revoke               the caller's authority says no from now on: "revoked"
//   unlaunchable         later workers come from a program that does not exist: "set"
//   events               what the owner saw, "; " between: "input lease=<0|1> pending=<0|1>"
//                        for each physical input (the first permit's lease file
//                        and the pending work display just after the handler),
//                        "removed wakes=<n>" when the work display object went
//                        (the panel wake frames logged by then)

#include <qcoro/qcorotask.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/runtime/clock/clock.hpp"
#include "platform/sim/state/jsonl_log.hpp"
#include "platform/sim/state/sim_home.hpp"
#include "platform/runtime/clock/unix_seconds.hpp"
#include "platform/mac/displays/virtual_displays.hpp"
#include "remote/agent/physical_panel_qualification.hpp"
#include "remote/agent/physical_panel_session.hpp"
#include "remote/agent/physical_panel_worker.hpp"
#include "remote/agent/remote_agent_mode_controller.hpp"
#include "remote/agent/remote_physical_input_stop.hpp"
#include "remote/agent/remote_work_display_manager.hpp"
#include "remote/agent/remote_work_display_local_profile.hpp"
#include "remote/agent/testing_agent_mode_caller.hpp"
#include "remote/control/control_environment.hpp"
#include "remote/permits/remote_native_console.hpp"

namespace tw {

// What only a start or a close sets (the controller's own tests have a peer
// of the same name).
class RemoteAgentModeControllerPeer {
 public:
  static bool busy(const RemoteAgentModeController& controller) {
    return controller.starting_ || controller.recovering_;
  }
};

}  // namespace tw

namespace {

namespace fs = std::filesystem;
namespace provider = tw::RemotePhysicalPanelProvider;
using Controller = tw::RemoteAgentModeController;
using Record = tw::Expected<tw::RemoteJSON::Object, tw::RemoteError>;

void answer(const std::string& text) { std::cout << text << std::endl; }

std::string recordText(const Record& record) {
  if (!record) return "failed " + std::string(record.error().code());
  return tw::RemoteJSON::Value(*record).dump();
}

// Runs the loop until `done` holds; the bound only guards against a hang.
bool runUntil(const std::function<bool()>& done) {
  QElapsedTimer guard;
  guard.start();
  while (!done() && guard.elapsed() < 60'000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  return done();
}

// The panel wake frames in the Mac's DDC log.
int wakeFrames() {
  const auto home = tw::platform::sim::SimHome::ofThisProcess();
  if (!home) return -1;
  const auto records = tw::platform::sim::readRecords(*home, "ddc-log.jsonl");
  if (!records) return -1;
  int count = 0;
  for (const auto& r : *records) {
    if (r.value("op", "") == "write" && r.value("bytes", "").starts_with("84 03 D6 00 01")) ++count;
  }
  return count;
}

// The Mac's virtual displays, noting when a display object is made and when
// one goes, with the wake frames logged at that moment.
class WatchedDisplays final : public tw::platform::VirtualDisplays {
 public:
  WatchedDisplays(tw::platform::VirtualDisplays& inner, std::vector<std::string>& events)
      : inner_(inner), events_(events) {}
  std::map<std::string, tw::platform::RuntimeClassSignatures> signatures() const override {
    return inner_.signatures();
  }
  std::unique_ptr<tw::platform::VirtualDisplay> create(const tw::platform::VirtualDisplayDescriptor& d) override {
    auto made = inner_.create(d);
    if (!made) return nullptr;
    ++created;
    return std::make_unique<Watched>(std::move(made), events_);
  }

  int created = 0;

 private:
  class Watched final : public tw::platform::VirtualDisplay {
   public:
    Watched(std::unique_ptr<tw::platform::VirtualDisplay> inner, std::vector<std::string>& events)
        : inner_(std::move(inner)), events_(events) {}
    ~Watched() override {
      events_.push_back("removed wakes=" + std::to_string(wakeFrames()));
      inner_.reset();
    }
    uint32_t displayID() const override { return inner_->displayID(); }
    bool applySettings(const tw::platform::VirtualDisplaySettings& s) override { return inner_->applySettings(s); }

   private:
    std::unique_ptr<tw::platform::VirtualDisplay> inner_;
    std::vector<std::string>& events_;
  };

  tw::platform::VirtualDisplays& inner_;
  std::vector<std::string>& events_;
};

// One run of the owner: the controller and what the test asks of it.
struct Owner {
  fs::path directory = tw::ControlEnvironment::directory();
  std::vector<std::string> events;
  WatchedDisplays displays{tw::platform::VirtualDisplays::system(), events};
  std::vector<tw::PhysicalPanelRequest> requests;
  std::shared_ptr<provider::Session> session;
  bool unlaunchable = false;
  // Every caller stays: a session's release function holds its own.
  std::vector<std::unique_ptr<tw::testing::AgentModeCaller>> callers;
  tw::testing::AgentModeCaller* caller = nullptr;
  std::optional<Record> started;
  std::unique_ptr<Controller> controller;

  Owner() {
    auto environment = Controller::Environment::standard();
    environment.virtualDisplays = &displays;
    environment.panelStart = [this](tw::PhysicalPanelRequest request) { return launch(std::move(request)); };
    environment.inputStop = [this](std::function<void()> stop) {
      return tw::RemotePhysicalInputStop::make([this, stop] {
        stop();
        const bool lease = caller && fs::exists(caller->leaseFile(caller->first()));
        const bool pending = controller->manager()->hasPendingStart();
        events.push_back(std::string("input lease=") + (lease ? "1" : "0") + " pending=" + (pending ? "1" : "0"));
      });
    };
    controller = std::make_unique<Controller>([] { return true; }, std::move(environment));
  }

  QCoro::Task<tw::Expected<Controller::PanelSession, tw::PhysicalPanelError>> launch(tw::PhysicalPanelRequest request) {
    requests.push_back(request);
    auto starting = unlaunchable ? provider::start(std::move(request), (directory / "no-such-program").string())
                                 : provider::start(std::move(request));
    auto made = co_await std::move(starting);
    if (made) session = *made;
    co_return made;
  }

  tw::RemoteExecutionContext context(int64_t ahead, const std::vector<std::string>& panels) {
    const auto work = tw::RemoteWorkDisplayLocalProfile::read(directory / tw::RemoteWorkDisplayLocalProfile::fileName);
    const int64_t now = tw::platform::unixSeconds(tw::platform::Clock::system());
    return caller->context(tw::RemoteNativeConsole::current(), now + ahead, work ? work->displayUUID : "", panels);
  }

  std::vector<std::string> panels() const {
    std::vector<std::string> out;
    const auto profile = provider::readLocalProfile(provider::Environment::standard());
    if (profile) {
      for (const auto& panel : profile->panels) out.push_back(panel.uuid);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  void start(const std::string& tag, int64_t seconds, int64_t ahead) {
    callers.push_back(std::make_unique<tw::testing::AgentModeCaller>(directory, tag));
    caller = callers.back().get();
    started.reset();
    auto caught = context(ahead, panels());
    auto permit = caller->permit(caught);
    if (!permit) {
      started = Record(tw::Unexpected{permit.error()});
      return;
    }
    [](Owner* self, Controller& controller, tw::RemoteExecutionContext context, int64_t seconds,
       tw::RemoteNativePermit permit) -> QCoro::Task<> {
      auto starting = controller.start(context, seconds, permit, self->directory, self->caller->release(),
                                       self->caller->postAllocation(), {});
      Record record = co_await std::move(starting);
      self->started = std::move(record);
    }(this, *controller, std::move(caught), seconds, std::move(*permit));
  }

  Record stop() {
    std::optional<Record> stopped;
    [](Controller& controller, tw::RemoteExecutionContext context, std::optional<Record>& into) -> QCoro::Task<> {
      auto stopping = controller.stop(std::move(context), {});
      Record record = co_await std::move(stopping);
      into = std::move(record);
    }(*controller, context(600, {}), stopped);
    runUntil([&] { return stopped.has_value(); });
    return stopped.value_or(Record(tw::Unexpected{tw::RemoteError(tw::RemoteFailure::offline)}));
  }

  // No session runs, none is being started and none closes.
  bool idle() const {
    return controller->state() == "inactive" && !tw::RemoteAgentModeControllerPeer::busy(*controller) &&
           (!caller || started.has_value());
  }

  void handle(const std::string& command) {
    std::istringstream words(command);
    std::string verb;
    words >> verb;
    if (verb == "directory") {
      answer(directory.string());
    } else if (verb == "bind") {
      std::string host;
      words >> host;
      controller->bindHost(host);
      answer("bound");
    } else if (verb == "eligibility") {
      answer(controller->eligibility() ? "true" : "false");
    } else if (verb == "state") {
      answer(controller->state());
    } else if (verb == "start") {
      std::string tag;
      int64_t seconds = 0;
      int64_t ahead = 0;
      words >> tag >> seconds >> ahead;
      start(tag, seconds, ahead);
      answer("starting");
    } else if (verb == "created") {
      answer(runUntil([this] { return displays.created > 0; }) ? "created" : "timeout");
    } else if (verb == "result") {
      runUntil([this] { return started.has_value(); });
      answer(started ? recordText(*started) : "timeout");
    } else if (verb == "stop") {
      answer(caller ? recordText(stop()) : "none");
    } else if (verb == "wait") {
      answer(runUntil([this] { return idle(); }) ? "inactive" : "timeout");
    } else if (verb == "request") {
      answer(requests.empty() ? "none" : tw::json::encode(requests.back()));
    } else if (verb == "worker") {
      answer(session ? std::to_string(session->process()) : "none");
    } else if (verb == "launches") {
      answer(std::to_string(requests.size()));
    } else if (verb == "permits") {
      answer(caller ? caller->first() + " " + caller->second() : "none");
    } else if (verb == "released") {
      std::string text;
      for (const auto& id : caller ? caller->released() : std::vector<std::string>{}) {
        text += (text.empty() ? "" : " ") + id;
      }
      answer(text);
    } else if (verb == "revoke") {
      if (caller) caller->revoke();
      answer("revoked");
    } else if (verb == "unlaunchable") {
      unlaunchable = true;
      answer("set");
    } else if (verb == "events") {
      std::string text;
      for (const auto& event : events) text += (text.empty() ? "" : "; ") + event;
      answer(text);
    } else {
      answer("unknown");
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (provider::runWorkerIfRequested(std::vector<std::string>(argv, argv + argc))) return 0;
  QCoreApplication application(argc, argv);

  Owner owner;
  std::string buffered;
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char bytes[4096];
    const ssize_t count = ::read(STDIN_FILENO, bytes, sizeof bytes);
    if (count <= 0) {
      application.quit();
      return;
    }
    buffered.append(bytes, static_cast<size_t>(count));
    // A command may run the loop itself: no further input is read meanwhile.
    input.setEnabled(false);
    for (auto end = buffered.find('\n'); end != std::string::npos; end = buffered.find('\n')) {
      const std::string command = buffered.substr(0, end);
      buffered.erase(0, end + 1);
      owner.handle(command);
    }
    input.setEnabled(true);
  });
  return application.exec();
}
