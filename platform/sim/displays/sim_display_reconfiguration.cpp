#include "platform/sim/displays/sim_display_reconfiguration.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <QTimer>

#include "platform/runtime/files/run_folder.hpp"
#include "platform/runtime/tasks/main_thread.hpp"
#include "platform/sim/state/announcements.hpp"
#include "platform/sim/state/faults.hpp"
#include "platform/sim/state/state_file.hpp"

namespace tw::platform::sim {

namespace {

constexpr int32_t kReconfigurationFailure = 1000;
constexpr char kRegisterFaultTarget[] = "api:displayReconfiguration.register";
constexpr uint64_t kDefaultScreenParametersDelayMs = 50;

// The Mac's delay between a reconfiguration's callbacks and the
// screen-parameters notification.
uint64_t screenParametersDelayMs(const SimHome& home) {
  const std::string path = home.path("mac.json");
  if (!stampOf(path)) return kDefaultScreenParametersDelayMs;
  auto mac = readStateFile(path);
  if (!mac) return kDefaultScreenParametersDelayMs;
  return countOf(mac->value("screenParametersDelayMs", json::Json())).value_or(kDefaultScreenParametersDelayMs);
}

bool announcesDisplays(const json::Json& userInfo) {
  const auto facilities = userInfo.find("facilities");
  if (facilities == userInfo.end() || !facilities->is_array()) return false;
  return std::find(facilities->begin(), facilities->end(), json::Json("displays")) != facilities->end();
}

}  // namespace

SimDisplayReconfiguration::~SimDisplayReconfiguration() {
  if (!listener_.joinable()) return;
  stopping_ = true;
  const uint64_t one = 1;
  (void)::write(wake_.get(), &one, sizeof one);
  listener_.join();
}

int32_t SimDisplayReconfiguration::registerCallback(DisplayReconfigurationCallback callback, void* user) {
  if (!home_ || callback == nullptr) return kReconfigurationFailure;
  auto fault = takeFault(*home_, kRegisterFaultTarget, {});
  if (!fault) return kReconfigurationFailure;
  if (*fault) {
    const auto status = (**fault).find("status");
    if (status != (**fault).end() && status->is_number_integer() && status->get<int64_t>() != 0) {
      return static_cast<int32_t>(status->get<int64_t>());
    }
  }
  std::lock_guard lock(mutex_);
  if (auto listening = startListening(); !listening) return kReconfigurationFailure;
  registrations_.emplace_back(callback, user);
  return 0;
}

int32_t SimDisplayReconfiguration::removeCallback(DisplayReconfigurationCallback callback, void* user) {
  std::lock_guard lock(mutex_);
  const auto found = std::find(registrations_.begin(), registrations_.end(), Registration{callback, user});
  if (found == registrations_.end()) return kReconfigurationFailure;
  registrations_.erase(found);
  return 0;
}

std::shared_ptr<void> SimDisplayReconfiguration::observeScreenParameters(std::function<void()> handler) {
  if (!home_ || !handler) return nullptr;
  std::lock_guard lock(mutex_);
  if (auto listening = startListening(); !listening) return nullptr;
  auto observer = std::make_shared<std::function<void()>>(std::move(handler));
  std::erase_if(screenObservers_, [](const auto& weak) { return weak.expired(); });
  screenObservers_.push_back(observer);
  return observer;
}

// The socket is bound before the first registration returns, so no change
// committed after it is missed.
Expected<void> SimDisplayReconfiguration::startListening() {
  if (listener_.joinable()) return {};
  auto bus = notificationBusFolder(home_->home());
  if (!bus) return Unexpected{bus.error()};
  auto receiver = BusReceiver::bind(*bus);
  if (!receiver) return Unexpected{receiver.error()};
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return Unexpected{std::string("eventfd failed")};
  receiver_ = std::move(*receiver);
  wake_ = std::move(wake);
  listener_ = std::thread([this] { listen(); });
  return {};
}

void SimDisplayReconfiguration::listen() {
  while (!stopping_) {
    pollfd fds[2] = {{receiver_->fd(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if ((fds[1].revents & POLLIN) != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    for (const auto& announcement : receiver_->drain()) {
      if (announcement.name == kChangedAnnouncement) deliver(announcement);
    }
  }
}

void SimDisplayReconfiguration::deliver(const DistributedNotification& announcement) {
  if (!announcesDisplays(announcement.userInfo)) return;
  const json::Json* changes = nullptr;
  if (const auto diff = announcement.userInfo.find("diff"); diff != announcement.userInfo.end() && diff->is_object()) {
    if (const auto displays = diff->find("displays"); displays != diff->end() && displays->is_array()) {
      changes = &*displays;
    }
  }
  if (changes == nullptr) return;

  std::vector<Registration> registrations;
  std::vector<std::weak_ptr<std::function<void()>>> screenObservers;
  {
    std::lock_guard lock(mutex_);
    registrations = registrations_;
    screenObservers = screenObservers_;
  }
  bool changed = false;
  for (const auto& change : *changes) {
    if (!change.is_object()) continue;
    const auto number = countOf(change.value("number", json::Json()));
    const auto flags = countOf(change.value("flags", json::Json()));
    if (!number || !flags || *number > UINT32_MAX || *flags > UINT32_MAX) continue;
    changed = true;
    for (const uint32_t set : {DisplayChangeFlag::beginConfiguration, static_cast<uint32_t>(*flags)}) {
      for (const auto& [callback, user] : registrations) callback(static_cast<uint32_t>(*number), set, user);
    }
  }
  if (!changed || screenObservers.empty()) return;
  const auto delay = static_cast<int>(std::min<uint64_t>(screenParametersDelayMs(*home_), 60'000));
  // The observers are looked up on the main thread when the delay is over,
  // so one dropped meanwhile hears nothing.
  postToMainThread([screenObservers = std::move(screenObservers), delay] {
    QTimer::singleShot(delay, [screenObservers] {
      for (const auto& weak : screenObservers) {
        if (const auto observer = weak.lock()) (*observer)();
      }
    });
  });
}

}  // namespace tw::platform::sim

namespace tw::platform {

DisplayReconfiguration& DisplayReconfiguration::system() {
  static sim::SimDisplayReconfiguration reconfiguration(sim::SimHome::ofThisProcess());
  return reconfiguration;
}

}  // namespace tw::platform
