#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tw::platform {

// The process's own notification centre: names posted inside one process
// and heard only by that process's observers (the distributed centre
// reaches the other processes). A post calls every observer of the name at
// once, in the order they began observing. Main thread only.
class NotificationCenter {
 public:
  // An observation: it lasts for as long as the last copy of its token.
  using ObserverToken = std::shared_ptr<void>;

  NotificationCenter() = default;
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  // The one centre of the process.
  static NotificationCenter& defaultCenter();

  void post(const std::string& name);
  [[nodiscard]] ObserverToken observe(std::string name, std::function<void()> handler);

 private:
  struct Observation {
    std::string name;
    std::weak_ptr<std::function<void()>> handler;
  };
  std::vector<Observation> observations_;
};

}  // namespace tw::platform
