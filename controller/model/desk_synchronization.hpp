#pragma once

#include <qcoro/qcorotask.h>

#include <memory>

#include "base/expected.hpp"
#include "controller/model/model_error.hpp"

namespace tw {

// One running read of the shared desk, as a result that any number of callers
// can wait for: a task can be awaited once, so the caller that starts the
// read holds the promise and every caller that comes while it runs waits for
// the same outcome. Copies share the one read.
class DeskSynchronization {
 public:
  using Outcome = Expected<void, ModelError>;

  DeskSynchronization();

  // Hands the outcome to every waiting caller, once; later calls change nothing.
  void finish(Outcome outcome) const;
  bool isFinished() const;
  // Waits until the read has finished; the waiting caller resumes from the
  // event loop.
  QCoro::Task<Outcome> outcome() const;

  friend bool operator==(const DeskSynchronization&, const DeskSynchronization&) = default;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tw
