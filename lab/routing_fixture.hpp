#pragma once

#include <QObject>
#include <QPoint>
#include <deque>
#include <memory>
#include <string>

#include "base/expected.hpp"
#include "platform/mac/apps/window_server.hpp"
#include "platform/runtime/clock/clock.hpp"

class QQuickItem;
class QQuickWindow;
class QTimer;

namespace tw {

class QmlViewLoader;

// The small test window that a copy of the program shows so that the
// routing probe has an ordinary window of another process to drag. It
// reports its state to the state file whenever it is shown, moves, resizes
// or closes, offers a button that asks for the automated round trip, shows
// the trial's outcome, and ends the process when the stop file appears or
// three minutes after it was made. It shares nothing with the probe but the
// state file and the files named after it (".run", ".result.json", ".stop").
// Main thread only; needs the GUI application object.
class RoutingFixture : public QObject {
  Q_OBJECT

 public:
  static constexpr double pollSeconds = 0.5;
  static constexpr double lifetimeSeconds = 180;
  static constexpr int contentWidth = 360;
  static constexpr int contentHeight = 200;

  RoutingFixture(std::string statePath, const platform::Clock& clock);
  ~RoutingFixture() override;

  // Makes and shows the window, records "ready" and starts the poll.
  Expected<void> show();
  // Writes the state file for the window as it stands, with `state`.
  void record(const std::string& state);
  // One poll: the trial's result, the stop file and the lifetime.
  void poll();

  // Runs the fixture as the whole process: the GUI application, made an
  // accessory one (no Dock icon, no menu bar), the window and its loop; 0
  // once the window closed.
  static int run(int argc, char** argv, const std::string& statePath);

  QQuickWindow* window() const { return window_.get(); }
  QQuickItem* trialButton() const { return trialButton_; }
  QQuickItem* trialStatus() const { return trialStatus_; }

 public Q_SLOTS:
  // The button: asks the probe for the trial, once.
  void requestTrial();

 private:
  void windowDidMove();
  void windowDidResize();
  void windowWillClose();
  void close();
  // The window's outer frame, title bar included, as the window server
  // shows it.
  platform::ServedWindow served() const;
  void followWindowServer();

  std::string stateURL_;
  const platform::Clock& clock_;
  platform::Clock::Nanoseconds created_;
  std::unique_ptr<QmlViewLoader> loader_;
  std::unique_ptr<QQuickWindow> window_;
  std::unique_ptr<QQuickItem> view_;
  std::unique_ptr<QTimer> timer_;
  QQuickItem* trialButton_ = nullptr;
  QQuickItem* trialStatus_ = nullptr;
  platform::WindowServer windowServer_;
  // Positions taken from the window server whose moves may still be on
  // their way, oldest first: such a move is the server's own and is not
  // published back over a newer position another process set meanwhile.
  std::deque<QPoint> followed_;
  bool closed_ = false;
};

}  // namespace tw
