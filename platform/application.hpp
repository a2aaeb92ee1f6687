#pragma once

#include <QObject>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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
  enum class ActivationPolicy { regular, accessory, prohibited };
  enum class TerminateReply { now, cancel, later };

  struct Window {
    int id = 0;
    bool visible = false;
    bool canBecomeMain = false;
    bool panel = false;
    bool titled = false;
    std::optional<int> sheetParent;  // the window this one is attached to as a sheet
  };

  // What the application asks before it ends and tells when it does.
  struct Delegate {
    std::function<TerminateReply(QObject* sender)> shouldTerminate;  // empty: "terminate now"
    std::function<void()> willTerminate;
  };

  explicit Application(QObject* parent = nullptr);

  ActivationPolicy activationPolicy() const { return policy_; }
  // Recorded only: this platform shows no Dock icon or menu bar to hide.
  void setActivationPolicy(ActivationPolicy policy) { policy_ = policy; }

  void setDelegate(Delegate delegate) { delegate_ = std::move(delegate); }

  const std::vector<Window>& windows() const { return windows_; }
  // Adds a window; its `id` is assigned here and returned.
  int addWindow(Window window);
  // Ends the sheet `id` on its parent with `returnCode` (0 cancels) and
  // forgets the attachment.
  void endSheet(int id, int returnCode);
  // Hides the window `id`.
  void orderOut(int id);
  // The return codes each sheet was ended with, in order.
  const std::vector<std::pair<int, int>>& endedSheets() const { return endedSheets_; }

  // Shows a modal alert with `message` and waits until it is dismissed.
  // Who dismisses it is `alertResponder` (tests answer it); without one the
  // message goes to standard error and the alert counts as dismissed.
  void runModalAlert(const std::string& message);
  std::function<void(const std::string& message)> alertResponder;

  // Asks the delegate whether to end; on "terminate now" tells it that the
  // application will terminate and ends the event loop.
  void terminate(QObject* sender);
  bool terminated() const { return terminated_; }

 private:
  ActivationPolicy policy_ = ActivationPolicy::regular;
  Delegate delegate_;
  std::vector<Window> windows_;
  std::vector<std::pair<int, int>> endedSheets_;
  int nextWindowID_ = 1;
  bool terminated_ = false;
};

}  // namespace tw::platform
