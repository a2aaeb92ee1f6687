#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "base/quorvane_error.hpp"
#include "contracts/display_rotation_change.hpp"

namespace tw {

class QuorvaneModel;

// The status item with its popover of monitor controls (brightness, volume,
// rotation, display off). This class is the face the application delegate
// holds; the menu itself is not built yet, so starting it installs nothing
// but keeps what it was given, and it shows nothing. Its members are virtual
// so that the real menu and tests can stand in. Main thread only.
class MonitorStatusMenu {
 public:
  // Performs a rotation: the action, its degrees and the request to start
  // from (none: a request for no particular display).
  using Rotate = std::function<void(DisplayRotationAction action, std::optional<int64_t> degrees,
                                    std::optional<DisplayRotationChange> change)>;
  // Turns the displays of this Mac (false) or of every Mac (true) off; the
  // menu shows the failure.
  using Sleep = std::function<QCoro::Task<Expected<void, QuorvaneError>>(bool all)>;
  // Whether the menu may offer these actions now.
  using Available = std::function<bool()>;

  explicit MonitorStatusMenu(bool forceSoftwareDimming) : forceSoftwareDimming_(forceSoftwareDimming) {}
  virtual ~MonitorStatusMenu() = default;
  MonitorStatusMenu(const MonitorStatusMenu&) = delete;
  MonitorStatusMenu& operator=(const MonitorStatusMenu&) = delete;

  // Installs the status item, its popover, observers and key tap.
  virtual void start(QuorvaneModel& model, std::function<void()> openSettings, Rotate rotate, Sleep sleep,
                     Available available);
  virtual void show() {}
  // Reads the monitors again.
  virtual void refresh() {}
  virtual void setStatusItemVisible(bool visible) { (void)visible; }
  // Sets the controls' error text and shows the controls.
  virtual void presentFailure(const std::string& message) { (void)message; }
  virtual json::Json diagnostics() const { return json::Json::object(); }
  virtual bool isInstalled() const { return false; }
  virtual void refreshKeyboardPermission() {}
  // Closes the menu's panel, observers and running tasks.
  virtual QCoro::Task<> prepareForTermination();

  bool forceSoftwareDimming() const { return forceSoftwareDimming_; }

  // What `start` was given.
  std::function<void()> openSettings;
  Rotate rotate;
  Sleep sleep;
  Available available;

 private:
  const bool forceSoftwareDimming_;
};

}  // namespace tw
