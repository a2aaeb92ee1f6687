#pragma once

#include <atomic>

namespace tw {

// Whether a helper request of a command has left a record on the helper's
// side. Shared by every copy of the command's execution context: the
// executor marks it, the command's owner reads it when it settles the outcome.
// Safe from any thread.
class ControlCompletion {
 public:
  void helperRecorded() { recorded_ = true; }
  bool hasHelperRecord() const { return recorded_; }

 private:
  std::atomic<bool> recorded_ = false;
};

}  // namespace tw
