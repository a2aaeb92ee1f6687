#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <string>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"

namespace tw {

// The remap of the Do Not Disturb key, held by a child of this program for
// as long as the notification-dismiss hot key needs the key. This class is
// the face the application delegate holds; the remap is not built yet, so it
// never runs and closing has nothing to restore. Its members are virtual so
// that the real remap and tests can stand in. Main thread only.
class FocusKeyMappingController {
 public:
  FocusKeyMappingController() = default;
  virtual ~FocusKeyMappingController() = default;
  FocusKeyMappingController(const FocusKeyMappingController&) = delete;
  FocusKeyMappingController& operator=(const FocusKeyMappingController&) = delete;

  virtual bool active() const { return false; }
  virtual int64_t mappedServiceCount() const { return 0; }
  // Ends the remap and waits until the key is restored; `invalidate` first
  // drops pending work. Whether the restore was confirmed.
  virtual QCoro::Task<bool> close(bool invalidate);
  // Starts the remap the dismiss key needs.
  virtual QCoro::Task<Expected<void, QuorvaneError>> start();

  // The remap failed, with the message to show.
  std::function<void(const std::string& message)> failed;
  // A keyboard was attached.
  std::function<void()> keyboardChanged;
};

}  // namespace tw
