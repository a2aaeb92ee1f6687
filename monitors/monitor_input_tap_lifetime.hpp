#pragma once

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace tw {

// Owns items (event-tap ports) that must be invalidated exactly once,
// whichever thread stops first: an item retained after the close is
// invalidated at once. Invalidation runs outside the lock, so it may take
// its time or call back. Safe from any thread.
template <class T>
class MonitorInputTapLifetime {
 public:
  explicit MonitorInputTapLifetime(std::function<void(T&)> invalidate) : invalidate_(std::move(invalidate)) {}
  MonitorInputTapLifetime(const MonitorInputTapLifetime&) = delete;
  MonitorInputTapLifetime& operator=(const MonitorInputTapLifetime&) = delete;

  // False when already closed: the item is invalidated before this returns.
  bool retain(T item) {
    {
      std::lock_guard guard(lock_);
      if (!stopped_) {
        owned_.push_back(std::move(item));
        return true;
      }
    }
    invalidate_(item);
    return false;
  }

  // Invalidates every item in the order retained; a second close finds none.
  void close() {
    std::vector<T> taken;
    {
      std::lock_guard guard(lock_);
      stopped_ = true;
      taken.swap(owned_);
    }
    for (auto& item : taken) invalidate_(item);
  }

 private:
  std::mutex lock_;
  bool stopped_ = false;
  std::vector<T> owned_;
  const std::function<void(T&)> invalidate_;
};

}  // namespace tw
