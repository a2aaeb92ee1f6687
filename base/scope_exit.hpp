#pragma once

#include <utility>

namespace tw {

// Runs `body` when the scope ends, however it ends: a return, an exception,
// or a coroutine's frame being finished.
template <class Body>
class ScopeExit {
 public:
  explicit ScopeExit(Body body) : body_(std::move(body)) {}
  ~ScopeExit() { body_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  Body body_;
};

}  // namespace tw
