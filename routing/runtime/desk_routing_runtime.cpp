#include "routing/runtime/desk_routing_runtime.hpp"

#include <QTimer>
#include <algorithm>
#include <charconv>
#include <cmath>

#include "bundle/app_bundle.hpp"
#include "platform/mac/apps/workspace.hpp"
#include "platform/mac/services/tool.hpp"
#include "platform/runtime/clock/uptime_seconds.hpp"
#include "platform/runtime/files/data_directory.hpp"
#include "platform/runtime/files/run_folder.hpp"
#include "routing/transport/routing_socket.hpp"

namespace tw {

namespace {

// The trial's length in seconds: the whole text as a finite decimal number,
// read without the locale; anything else is 0, which closes the window.
double trialSeconds(const std::optional<std::string>& object) {
  if (!object || object->empty()) return 0;
  double seconds = 0;
  const char* end = object->data() + object->size();
  const auto [stopped, error] = std::from_chars(object->data(), end, seconds);
  if (error != std::errc() || stopped != end || !std::isfinite(seconds)) return 0;
  return seconds;
}

}  // namespace

DeskRoutingRuntime::DeskRoutingRuntime(const platform::Clock& clock, PermissionsQuery permissions, System system)
    : clock_(&clock),
      permissions_(permissions ? std::move(permissions) : PermissionsQuery([] { return RoutingNativeSystem::permissions(); })),
      system_(std::move(system)),
      anchor_(std::make_shared<Anchor>(Anchor{this})) {
  if (!system_.displays) system_.displays = [] { return RoutingNativeSystem::displays(); };
  if (!system_.poster) system_.poster = &platform::EventPoster::system();
  if (!system_.bundleID) system_.bundleID = AppBundle::main().identifier().value_or(std::string());
  if (!system_.connect) {
    system_.connect = [clock = &clock](const std::string& address, const std::string& executable,
                                       const std::string& deviceID) {
      return RoutingSSHClient::connect(address, executable, deviceID, platform::tool(RoutingSSHClient::sshExecutable),
                                       *clock);
    };
  }
}

DeskRoutingRuntime::~DeskRoutingRuntime() {
  DeskRoutingRuntime::close();
  anchor_->runtime = nullptr;
}

std::string DeskRoutingRuntime::socketPath() { return RoutingSocket::path(dataDirectory().string()); }

double DeskRoutingRuntime::now() const { return platform::uptimeSeconds(*clock_); }

void DeskRoutingRuntime::start() {
  if (server_) return;
  const std::weak_ptr<Anchor> weak = anchor_;
  auto server = std::make_unique<RoutingUnixServer>(
      socketPath(),
      [weak](const std::shared_ptr<RoutingConnection>& connection) {
        const auto anchor = weak.lock();
        if (anchor && anchor->runtime && connection) anchor->runtime->attach(connection, std::nullopt);
      },
      *clock_);
  if (auto started = server->start(); !started) {
    lastFault_ = started.error().errorDescription();
    publish();
    return;
  }
  server_ = std::move(server);

  timer_ = std::make_unique<QTimer>();
  timer_->setTimerType(Qt::PreciseTimer);
  timer_->setInterval(static_cast<int>(tickSeconds * 1000));
  QObject::connect(timer_.get(), &QTimer::timeout, [weak] {
    const auto anchor = weak.lock();
    if (anchor && anchor->runtime) anchor->runtime->tick();
  });
  timer_->start();

  if (const auto bus = platform::notificationBusFolder()) {
    auto centre = std::make_unique<platform::DistributedCenter>(*bus, *clock_);
    const bool observed = centre->observe(trialNotification, [weak](const platform::DistributedNotification& posted) {
      const auto anchor = weak.lock();
      if (anchor && anchor->runtime) anchor->runtime->handleTrial(posted);
    }).hasValue();
    if (observed) trialObserver_ = std::move(centre);
  }

  const auto observe = [&](platform::WorkspaceNotice notice, void (DeskRoutingRuntime::*handle)()) {
    observers_.push_back(platform::Workspace::observe(notice, [weak, handle] {
      const auto anchor = weak.lock();
      if (anchor && anchor->runtime) (anchor->runtime->*handle)();
    }));
  };
  observe(platform::WorkspaceNotice::willSleep, &DeskRoutingRuntime::suspend);
  observe(platform::WorkspaceNotice::sessionDidResignActive, &DeskRoutingRuntime::suspend);
  observe(platform::WorkspaceNotice::didWake, &DeskRoutingRuntime::resume);
  observe(platform::WorkspaceNotice::sessionDidBecomeActive, &DeskRoutingRuntime::resume);
}

void DeskRoutingRuntime::handleTrial(const platform::DistributedNotification& notification) {
  const double seconds = trialSeconds(notification.object);
  const auto windowDrag = notification.userInfo.find("windowDrag");
  if (windowDrag != notification.userInfo.end() && windowDrag->is_boolean()) {
    const bool included = windowDrag->get<bool>();
    if (included != trialIncludesWindowDrag_) stopInput();
    trialIncludesWindowDrag_ = included;
  } else {
    if (trialIncludesWindowDrag_) stopInput();
    trialIncludesWindowDrag_ = false;
  }
  trialDeadline_ = seconds > 0 ? now() + std::min(seconds, longestTrialSeconds) : 0;
  if (seconds <= 0) stopInput();
}

void DeskRoutingRuntime::suspend() {
  suspended_ = true;
  stopInput();
}

void DeskRoutingRuntime::resume() { suspended_ = false; }

void DeskRoutingRuntime::displayParametersChanged() {
  stopInput();
  displayConnectionNotice_ =
      config_ ? std::optional<std::string>("화면 연결을 다시 확인하고 있습니다.") : std::nullopt;
  publish();
}

void DeskRoutingRuntime::close() {
  stopInput();
  timer_.reset();
  // Each link's close handling removes it; the maps are emptied in any case.
  closeEveryLink();
  links_.clear();
  outgoingLinks_.clear();
  if (server_) {
    server_->close();
    server_.reset();
  }
  observers_.clear();
  trialObserver_.reset();
}

}  // namespace tw
