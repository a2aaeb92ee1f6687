#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "base/quorvane_error.hpp"

namespace tw {

// Blanking of this Mac's displays: it turns them dark and back on through a
// blanking helper child and notices physical input that woke them. This
// class is the face the application delegate holds; the blanking itself is
// not built yet, so the displays never go dark here: nothing is active, a
// request to blank fails, and closing has nothing to restore. Its members
// are virtual so that the real controller and tests can stand in. Main
// thread only.
class DisplayBlankingController {
 public:
  DisplayBlankingController() = default;
  virtual ~DisplayBlankingController() = default;
  DisplayBlankingController(const DisplayBlankingController&) = delete;
  DisplayBlankingController& operator=(const DisplayBlankingController&) = delete;

  virtual bool active() const { return false; }
  virtual bool needsRecovery() const { return false; }
  virtual bool busy() const { return false; }
  virtual int64_t commandCount() const { return 0; }
  // Why bringing the displays back failed, when it did.
  virtual std::optional<std::string> recoveryError() const { return std::nullopt; }
  virtual json::Json physicalWakeDiagnostics() const { return json::Json::object(); }

  // Turns this Mac's displays dark (true) or back on (false).
  virtual QCoro::Task<Expected<void, QuorvaneError>> set(bool blanked);
  // Stops watching for physical input and lets the blanking child go,
  // without waiting for it.
  virtual void releaseOwnership() {}
  // Ends blanking and brings this Mac's displays back; whether that worked.
  virtual QCoro::Task<bool> close();

  // Called when physical input woke the blanked displays.
  std::function<void()> physicalInputRestored;
};

}  // namespace tw
