#include "observation/native_display_change_monitor.hpp"

#include <cstdint>
#include <map>
#include <mutex>

#include "platform/runtime/clock/uptime_seconds.hpp"
#include "platform/runtime/tasks/main_thread.hpp"

namespace tw {

namespace {

// How long after a delivered change a screen-parameters notification counts
// as its echo.
constexpr double kAppKitEchoSeconds = 0.5;

// One registration's way to the main thread. The platform thread unites
// flags here; the first of a burst schedules one main-thread task, which
// takes everything united until it runs.
class DisplayChangeDelivery : public std::enable_shared_from_this<DisplayChangeDelivery> {
 public:
  explicit DisplayChangeDelivery(std::function<void(uint32_t)> action) : action_(std::move(action)) {}

  // On the platform's callback thread.
  void enqueue(uint32_t flags) {
    if ((flags & platform::DisplayChangeFlag::beginConfiguration) != 0) return;
    {
      std::lock_guard guard(lock_);
      if (closed_) return;
      flags_ |= flags;
      if (pending_) return;
      pending_ = true;
    }
    platform::postToMainThread([delivery = shared_from_this()] { delivery->run(); });
  }

  // Nothing more is delivered, not even what is already scheduled.
  void detach() {
    std::lock_guard guard(lock_);
    closed_ = true;
    pending_ = false;
    flags_ = 0;
  }

 private:
  void run() {
    uint32_t taken = 0;
    {
      std::lock_guard guard(lock_);
      if (closed_ || !pending_) {
        pending_ = false;
        flags_ = 0;
        return;
      }
      taken = flags_;
      pending_ = false;
      flags_ = 0;
    }
    action_(taken);
  }

  std::mutex lock_;  // guards the three below
  bool pending_ = false;
  uint32_t flags_ = 0;
  bool closed_ = false;
  std::function<void(uint32_t)> action_;  // run on the main thread
};

// The deliveries of every registered monitor of the process, by the key the
// platform hands back to the callback. Never destroyed, so that a callback
// arriving while the process ends still finds a registry.
struct DisplayChangeRegistry {
  std::mutex lock;
  std::map<uint64_t, std::shared_ptr<DisplayChangeDelivery>> deliveries;
  uint64_t next = 0;

  static DisplayChangeRegistry& shared() {
    static auto* registry = new DisplayChangeRegistry();
    return *registry;
  }

  uint64_t add(std::shared_ptr<DisplayChangeDelivery> delivery) {
    std::lock_guard guard(lock);
    do {
      next = next == UINT64_MAX ? 1 : next + 1;  // 0 is never a key
    } while (deliveries.count(next) != 0);
    deliveries.emplace(next, std::move(delivery));
    return next;
  }

  std::shared_ptr<DisplayChangeDelivery> find(uint64_t key) {
    std::lock_guard guard(lock);
    const auto found = deliveries.find(key);
    return found == deliveries.end() ? nullptr : found->second;
  }

  // Removes the key's delivery and detaches it, the registry lock left first.
  void removeAndDetach(uint64_t key) {
    std::shared_ptr<DisplayChangeDelivery> removed;
    {
      std::lock_guard guard(lock);
      const auto found = deliveries.find(key);
      if (found == deliveries.end()) return;
      removed = std::move(found->second);
      deliveries.erase(found);
    }
    removed->detach();
  }
};

void* userPointerOf(uint64_t key) { return reinterpret_cast<void*>(static_cast<uintptr_t>(key)); }

// The one callback every monitor registers; runs on a platform thread.
void nativeDisplayChanged(uint32_t /*display*/, uint32_t flags, void* user) {
  if (user == nullptr) return;
  const auto key = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(user));
  if (auto delivery = DisplayChangeRegistry::shared().find(key)) delivery->enqueue(flags);
}

}  // namespace

NativeDisplayChangeMonitor::NativeDisplayChangeMonitor()
    : NativeDisplayChangeMonitor(
          [](platform::DisplayReconfigurationCallback callback, void* user) {
            return platform::DisplayReconfiguration::system().registerCallback(callback, user);
          },
          [](platform::DisplayReconfigurationCallback callback, void* user) {
            return platform::DisplayReconfiguration::system().removeCallback(callback, user);
          }) {}

NativeDisplayChangeMonitor::NativeDisplayChangeMonitor(Registrar registerCallback, Registrar unregister,
                                                       const platform::Clock& clock)
    : registerCallback_(std::move(registerCallback)),
      unregister_(std::move(unregister)),
      clock_(clock),
      self_(std::make_shared<NativeDisplayChangeMonitor*>(this)) {}

NativeDisplayChangeMonitor::~NativeDisplayChangeMonitor() {
  if (registration_) detachAndUnregister(*registration_);
}

bool NativeDisplayChangeMonitor::start() {
  if (registration_) return true;
  auto delivery = std::make_shared<DisplayChangeDelivery>(
      [weak = std::weak_ptr<NativeDisplayChangeMonitor*>(self_)](uint32_t flags) {
        const auto self = weak.lock();
        if (!self) return;
        NativeDisplayChangeMonitor& monitor = **self;
        monitor.lastCompletedAt_ = platform::uptimeSeconds(monitor.clock_);
        if (monitor.changed) monitor.changed(flags);
      });
  auto& registry = DisplayChangeRegistry::shared();
  const uint64_t key = registry.add(std::move(delivery));
  if (registerCallback_(nativeDisplayChanged, userPointerOf(key)) == 0) {
    registration_ = key;
    return true;
  }
  registry.removeAndDetach(key);
  return false;
}

bool NativeDisplayChangeMonitor::coversAppKitNotification(double now) const {
  if (!registration_ || !lastCompletedAt_) return false;
  return *lastCompletedAt_ <= now && now - *lastCompletedAt_ < kAppKitEchoSeconds;
}

bool NativeDisplayChangeMonitor::coversAppKitNotification() const {
  return coversAppKitNotification(platform::uptimeSeconds(clock_));
}

void NativeDisplayChangeMonitor::close() {
  if (!registration_) return;
  const uint64_t key = *registration_;
  registration_.reset();
  lastCompletedAt_.reset();
  detachAndUnregister(key);
}

void NativeDisplayChangeMonitor::detachAndUnregister(uint64_t key) {
  DisplayChangeRegistry::shared().removeAndDetach(key);
  unregister_(nativeDisplayChanged, userPointerOf(key));
}

}  // namespace tw
