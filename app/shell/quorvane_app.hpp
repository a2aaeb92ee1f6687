#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "bundle/app_bundle.hpp"
#include "links/app_controller_lease.hpp"
#include "platform/runtime/clock/clock.hpp"

namespace tw {

class MonitorHardware;
class QuorvaneModel;
class QuorvaneApp;

// What the dispatcher reaches outside itself. The defaults (`standard()`)
// are the running program's own; modes that later subsystems own are hooks
// that decline (return false or nothing) until those subsystems plug in.
struct QuorvaneAppHooks {
  using Arguments = std::vector<std::string>;
  using OneShot = std::function<std::optional<Expected<std::string, QuorvaneError>>()>;
  using PeerMode = std::function<std::optional<int>(QuorvaneApp&)>;

  std::function<bool(const Arguments&)> physicalPanelWorker;  // true: it handled the line
  std::function<bool(const Arguments&)> remoteAgentConfiguration;  // true: it handled the line
  std::function<bool(const Arguments&)> remoteMacConfiguration;  // true: it handled the line
  std::function<bool(const Arguments&)> automationEnrollment;  // true: it handled the line
  std::function<void()> holdFocusKey;  // returns when the holder ends
  OneShot permissionStatus;
  std::function<std::unique_ptr<MonitorHardware>(bool forceSoftwareDimming)> makeMonitorHardware;
  // The connection-menu probe: its exit status, or none when it declines.
  std::function<std::optional<int>(const Arguments&, bool requestPermission)> readConnectionMenu;
  std::function<void()> installControllerClient;
  std::function<bool()> runBackground;  // true: it ran the process's life
  // Creates the GUI application object of a window role or the agent; false
  // when it cannot (it has said why), and the process ends with status 1.
  std::function<bool()> prepareWindowProcess;
  std::function<void()> refreshShortcuts;
  std::function<Expected<AppControllerLease, QuorvaneError>(bool allowSwitch)> acquireLease;
  std::function<void(const std::string& message)> showAlert;  // returns when dismissed
  std::function<std::unique_ptr<QuorvaneModel>(std::optional<std::filesystem::path> storage, bool settingsClient)>
      makeModel;
  std::function<void(std::function<void(const std::string&)> reportError)> startBackground;
  PeerMode addPeer, followPeer, inspect, render;

  static QuorvaneAppHooks standard();
};

// The process the dispatcher runs in: its arguments (the program's path
// first), its bundle, its bus and temporary folder, its clock and how it
// writes to the two standard streams.
struct QuorvaneAppEnvironment {
  std::vector<std::string> arguments;
  AppBundle bundle;
  std::string busFolder;
  std::string temporaryFolder;
  const platform::Clock* clock = &platform::Clock::system();
  std::function<void(std::chrono::nanoseconds)> sleep;  // empty: the thread sleeps
  bool flightRecorderCompiled = false;
  std::function<void(std::string_view)> writeOutput;
  std::function<void(std::string_view)> writeError;

  static QuorvaneAppEnvironment standard(std::vector<std::string> arguments);
};

// The application record of a window process, made by the command-line
// dispatcher: the lease of a legacy controller and the central model.
class QuorvaneApp {
 public:
  // What the dispatcher decided: the exit status of a process that ends
  // here, or the record of a process that goes on to its window.
  struct Outcome {
    std::optional<int> exitStatus;
    std::unique_ptr<QuorvaneApp> app;
  };

  // Works through the one-shot modes in their fixed order with exact,
  // whole-argument tests (no option parser), then chooses the role, takes
  // the lease and makes the model. Blocking requests run here, before any
  // event loop.
  static Outcome dispatch(const QuorvaneAppEnvironment& environment, const QuorvaneAppHooks& hooks);

  QuorvaneApp(const QuorvaneApp&) = delete;
  QuorvaneApp& operator=(const QuorvaneApp&) = delete;
  ~QuorvaneApp();

  std::optional<AppControllerLease> controllerLease;
  std::unique_ptr<QuorvaneModel> model;
  bool showingRemoteSetup = false;

  // 1 when the arguments ask for the Mac settings section, else 0; computed
  // when first read.
  int macSectionRequest();

  // The command line, the program's path first.
  const std::vector<std::string>& arguments() const { return arguments_; }

 private:
  explicit QuorvaneApp(std::vector<std::string> arguments);

  std::vector<std::string> arguments_;
  std::optional<int> macSectionRequest_;
};

}  // namespace tw
