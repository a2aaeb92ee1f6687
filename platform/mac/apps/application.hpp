#pragma once

#include <QObject>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "platform/mac/apps/activation_policy.hpp"
#include "platform/mac/apps/alert.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "platform/runtime/tasks/cancellation_token.hpp"

class QSocketNotifier;

namespace tw::platform {

// The application object of a window process: its activation policy, its
// windows with the flags the application's code reads, a modal alert, and
// termination through the delegate. It stands in for the platform's own
// application object; the GUI event loop itself is the QGuiApplication that
// the program's entry creates, which this object ends when termination is
// granted.
class Application : public QObject {
  Q_OBJECT
 public:
  using ActivationPolicy = platform::ActivationPolicy;
  enum class TerminateReply { now, cancel, later };

  struct Window {
    int id = 0;
    bool visible = false;
    bool canBecomeMain = false;
    bool panel = false;
    bool titled = false;
    std::optional<int> sheetParent;  // the window this one is attached to as a sheet
    // Where the window lies, in global points from the top left of the main
    // display, once its view has told; and its backing scale factor.
    struct Frame {
      double x = 0;
      double y = 0;
      double width = 0;
      double height = 0;
      friend bool operator==(const Frame&, const Frame&) = default;
    };
    std::optional<Frame> frame;
    double scale = 1;

    // A titled window that can become main and is no panel: one of the
    // application's own document windows, as opposed to panels and sheets.
    bool isTitledMainWindow() const { return canBecomeMain && !panel && titled; }
  };

  // What the application asks before it ends and tells when it does. The
  // question receives the application that asks.
  struct Delegate {
    std::function<TerminateReply(Application& application)> shouldTerminate;  // empty: "terminate now"
    std::function<void()> willTerminate;
  };

  explicit Application(QObject* parent = nullptr);
  ~Application() override;

  // The application object of this process, as code far from the program's
  // entry reaches the platform's shared application: the one made last and
  // still alive, or none (a process without windows).
  static Application* current();

  ActivationPolicy activationPolicy() const { return policy_; }
  // Recorded only: this platform shows no Dock icon or menu bar to hide.
  void setActivationPolicy(ActivationPolicy policy) { policy_ = policy; }

  void setDelegate(Delegate delegate) { delegate_ = std::move(delegate); }

  const std::vector<Window>& windows() const { return windows_; }
  // Adds a window; its `id` is assigned here and returned.
  int addWindow(Window window);
  // Shows the window `id`, makes it the key window and puts it first in the
  // stacking order (`windows()` is front to back); the window's view follows
  // `windowOrderedFront`.
  void makeKeyAndOrderFront(int id);
  // Records where the window `id` lies now and its backing scale factor.
  void setWindowFrame(int id, Window::Frame frame, double scale);
  // Makes this the active application.
  void activate(bool ignoringOtherApps);
  bool active() const { return active_; }
  // Ends the sheet `id` on its parent with `returnCode` (0 cancels) and
  // forgets the attachment.
  void endSheet(int id, int returnCode);
  // Hides the window `id`.
  void orderOut(int id);
  // The return codes each sheet was ended with, in order.
  const std::vector<std::pair<int, int>>& endedSheets() const { return endedSheets_; }

  // Shows a modal alert and waits until it is answered, on a loop of its
  // own, so that the process's other work goes on meanwhile. One alert is
  // shown at a time: a second waits behind the first. Who answers it is
  // `alertResponder` when set (tests in process answer it so); otherwise the
  // texts go to standard error, a line each, and on a simulated Mac the
  // alert is recorded there until a person answers it from outside
  // (`tarnwick-sim alert answer`). It ends unanswered (no button) when
  // `cancel` is cancelled (a deadline of the caller's), when the program
  // ends, or on a machine with nobody to ask.
  AlertResponse runModalAlert(const Alert& alert, const CancellationToken& cancel = CancellationToken());
  // An alert with `message`, the smaller `informativeText` below it (when
  // not empty) and the one button "OK".
  void runModalAlert(const std::string& message, const std::string& informativeText = {});
  // Answers each alert in process as a person would; its answer goes through
  // the same checks as one given from outside.
  std::function<AlertAnswer(const Alert& alert)> alertResponder;

  // Asks the delegate whether to end; on "terminate now" tells it that the
  // application will terminate and ends the event loop.
  void terminate(QObject* sender);
  bool terminated() const { return terminated_; }

  // Runs the event loop until termination is granted. Once the loop runs,
  // `didFinishLaunching` is called and then the process is marked as
  // finished launching (other controllers go by that mark). The loop's status.
  int run(const std::function<void()>& didFinishLaunching);

  // Turns SIGTERM and SIGINT into termination requests (`terminate` with no
  // sender) on the main loop: the handler only writes the signal's number
  // into a pipe whose other end the loop watches. One application at a time
  // takes the signals. When it is destroyed the previous handlers come back,
  // unless termination was granted: then later signals are ignored, so that
  // the ending process keeps its exit status. Fails with the system's
  // message when the pipe or a handler cannot be set up, or when another
  // application already takes them.
  Expected<void, std::string> terminateOnSignals();

 Q_SIGNALS:
  void windowOrderedFront(int id);

 private:
  ActivationPolicy policy_ = ActivationPolicy::regular;
  Delegate delegate_;
  std::vector<Window> windows_;
  std::vector<std::pair<int, int>> endedSheets_;
  int nextWindowID_ = 1;
  bool terminated_ = false;
  bool active_ = false;

  // The alerts waiting to be answered, the one shown first.
  struct PendingAlert;
  void presentFirstAlert();
  void finishAlert(PendingAlert& pending);
  std::vector<PendingAlert*> pendingAlerts_;

  // The self-pipe of `terminateOnSignals`, and the handlers it replaced.
  void signalsArrived();
  void releaseSignals();
  UniqueFd signalRead_;
  UniqueFd signalWrite_;
  std::unique_ptr<QSocketNotifier> signalNotifier_;
  struct sigaction previousTerm_ {};
  struct sigaction previousInt_ {};
};

}  // namespace tw::platform
