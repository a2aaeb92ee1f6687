#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

namespace tw {

// Fans the actions of one dismissal pass out to parallel workers: an
// unresponsive notification shall hold up only its own worker.
struct NotificationDismissRequests {
  static constexpr size_t maximumWorkers = 8;
  // The messaging time limit set on a notification's element just before its
  // action; the Accessibility interface takes it in single precision.
  static constexpr float actionTimeout = 0.05f;

  // Applies `perform` to every item and returns when all are done. With n
  // items, min(n, 8) workers run at once; worker i takes items i, i + w,
  // i + 2w, ... in that order. The items are shared read-only, so `perform`
  // must be safe to call from several threads at once.
  template <class Item>
  static void submit(const std::vector<Item>& items, const std::function<void(const Item&)>& perform) {
    const size_t count = items.size();
    const size_t workers = std::min(count, maximumWorkers);
    const auto work = [&items, &perform, count, workers](size_t worker) {
      for (size_t index = worker; index < count; index += workers) perform(items[index]);
    };
    std::vector<std::thread> threads;
    threads.reserve(workers);
    // A worker whose thread cannot start runs on this thread once the others
    // are done, so that every item is still handled in its worker's order.
    std::vector<size_t> unstarted;
    for (size_t worker = 0; worker < workers; ++worker) {
      try {
        threads.emplace_back(work, worker);
      } catch (const std::system_error&) {
        unstarted.push_back(worker);
      }
    }
    for (auto& thread : threads) thread.join();
    for (const size_t worker : unstarted) work(worker);
  }
};

}  // namespace tw
