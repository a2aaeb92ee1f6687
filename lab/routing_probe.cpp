#include "lab/routing_probe.hpp"

#include <QCoreApplication>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <utility>

#include "base/uuid_text.hpp"
#include "bundle/app_bundle.hpp"
#include "lab/routing_automated_trial.hpp"
#include "platform/runtime/clock/uptime_seconds.hpp"
#include "routing/geometry/routing_geometry.hpp"
#include "routing/transport/loop_source_retirement.hpp"

namespace tw {

namespace {

namespace tap = platform::tap_event;

constexpr const char* kDisplaysUnreadable = "현재 디스플레이 목록을 읽지 못했습니다.";
constexpr const char* kDisplaySetChanged = "연결된 디스플레이 구성이 바뀌었습니다.";
constexpr const char* kBadDisplayID = "잘못된 디스플레이 ID";
constexpr const char* kDisplayChanged = "디스플레이 설정이 바뀌었습니다.";
constexpr const char* kFixtureClosed = "테스트 창이 닫혔습니다.";
constexpr const char* kNoTap = "입력 이벤트 필터를 만들지 못했습니다. 기기 제어 및 데이터 접근 권한을 확인해 주세요.";
constexpr const char* kNoDisplayWatch = "디스플레이 변경 감시를 시작하지 못했습니다.";
constexpr const char* kWarpRefused = "포인터를 이동하지 못했습니다.";
constexpr const char* kOtherInput = "다른 입력이 감지되어 시험을 중단했습니다.";
constexpr const char* kTitleBarCheckFailed = "시험 입력의 제목 막대 검증에 실패했습니다.";
constexpr const char* kOwnershipLost = "시험 입력의 소유 상태를 잃었습니다.";

constexpr double kDefaultRunLimit = 90;
constexpr double kShortestRunLimit = 5;
constexpr double kLongestRunLimit = 180;

bool fileExists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

// The types the trial posts, and the only ones a person's input can spoil it with.
bool isWatchedType(uint32_t type) {
  return type == tap::leftMouseDown || type == tap::leftMouseUp || type == tap::mouseMoved ||
         type == tap::leftMouseDragged || type == tap::keyDown;
}

std::string upperCased(const std::string& text) {
  std::string upper = text;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

Point tapLocation(const platform::TapEvent& event) { return {event.locationX, event.locationY}; }

}  // namespace

RoutingProbeConfig::Display RoutingProbeConfig::Display::fromJson(const json::Json& j) {
  return {json::required<std::string>(j, "id"), json::required<std::string>(j, "deviceID"),
          json::required<Frame>(j, "nativeFrame"), json::required<Frame>(j, "physicalFrame")};
}

json::Json RoutingProbeConfig::Display::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "id", id);
  json::put(j, "deviceID", deviceID);
  json::put(j, "nativeFrame", nativeFrame);
  json::put(j, "physicalFrame", physicalFrame);
  return j;
}

RoutingProbeConfig RoutingProbeConfig::fromJson(const json::Json& j) {
  if (!j.is_object()) throw json::DecodeError("expected an object");
  RoutingProbeConfig config;
  config.fixturePID = json::required<int32_t>(j, "fixturePID");
  config.localDeviceID = json::required<std::string>(j, "localDeviceID");
  config.displays = json::required<std::vector<Display>>(j, "displays");
  config.reportPath = json::required<std::string>(j, "reportPath");
  config.timeout = json::optional<double>(j, "timeout");
  config.automationTriggerPath = json::optional<std::string>(j, "automationTriggerPath");
  config.automationResultPath = json::optional<std::string>(j, "automationResultPath");
  return config;
}

json::Json RoutingProbeConfig::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "fixturePID", fixturePID);
  json::put(j, "localDeviceID", localDeviceID);
  json::put(j, "displays", displays);
  json::put(j, "reportPath", reportPath);
  json::put(j, "timeout", timeout);
  json::put(j, "automationTriggerPath", automationTriggerPath);
  json::put(j, "automationResultPath", automationResultPath);
  return j;
}

RoutingProbe::System RoutingProbe::System::standard() {
  System system;
  system.fixture = RoutingFixtureAccess::System::standard();
  system.taps = &platform::EventTaps::system();
  system.poster = &platform::EventPoster::system();
  system.displays = &platform::Displays::system();
  system.reconfiguration = &platform::DisplayReconfiguration::system();
  system.clock = &platform::Clock::system();
  system.bundleID = AppBundle::main().identifier().value_or("");
  system.stopRunLoop = [] {
    if (QCoreApplication::instance()) QCoreApplication::quit();
  };
  return system;
}

RoutingProbe::RoutingProbe(RoutingProbeConfig config, System system, std::vector<RoutingDisplay> displays,
                           RoutingFixtureAccess fixture, std::unique_ptr<RoutingReportWriter> reporter,
                           double startTime)
    : config_(std::move(config)),
      system_(std::move(system)),
      displays_(std::move(displays)),
      fixture_(std::move(fixture)),
      reporter_(std::move(reporter)),
      startTime_(startTime),
      mainContext_(std::make_unique<QObject>()) {}

RoutingProbe::~RoutingProbe() {
  // The callback's registration goes first, so that no notice queues work
  // for a probe that is gone; the context then drops what was queued.
  if (displayCallbackRegistered_) (void)system_.reconfiguration->removeCallback(&RoutingProbe::displayCallback, this);
  mainContext_.reset();
  automatedTrial_.reset();
  if (source_) source_->remove();
  if (tap_) tap_->invalidate();
  retireLoopSource(timer_);
}

Expected<std::unique_ptr<RoutingProbe>, QuorvaneError> RoutingProbe::make(RoutingProbeConfig config) {
  return make(std::move(config), System::standard());
}

Expected<std::unique_ptr<RoutingProbe>, QuorvaneError> RoutingProbe::make(RoutingProbeConfig config, System system) {
  const double startTime = platform::uptimeSeconds(*system.clock);
  std::vector<RoutingDisplay> displays;
  for (const auto& display : config.displays) {
    displays.push_back({display.id, display.deviceID, display.nativeFrame, display.physicalFrame});
  }
  if (auto valid = RoutingGeometry::validate(displays); !valid) return Unexpected(valid.error());
  auto fixture = RoutingFixtureAccess::bind(system.fixture, config.fixturePID);
  if (!fixture) return Unexpected(fixture.error());
  auto reporter = RoutingReportWriter::make(config.reportPath);
  if (!reporter) return Unexpected(reporter.error());
  return std::unique_ptr<RoutingProbe>(new RoutingProbe(std::move(config), std::move(system), std::move(displays),
                                                        std::move(*fixture), std::move(*reporter), startTime));
}

double RoutingProbe::now() const { return platform::uptimeSeconds(*system_.clock); }

bool RoutingProbe::inTitleBarZone(const Frame& frame, Point point) {
  return frame.x + 90 <= point.x && point.x < frame.maxX() - 24 && frame.y + 3 <= point.y && point.y < frame.y + 20;
}

double RoutingProbe::runLimit(std::optional<double> timeout) {
  if (!timeout) return kDefaultRunLimit;
  return std::min(std::max(*timeout, kShortestRunLimit), kLongestRunLimit);
}

Expected<void, QuorvaneError> RoutingProbe::validateNativeFrames() {
  std::vector<const RoutingDisplay*> local;
  for (const auto& display : displays_) {
    if (display.deviceID == config_.localDeviceID) local.push_back(&display);
  }
  const platform::DisplayListing listing = system_.displays->online(maximumOnlineDisplays);
  if (local.empty() || listing.status != 0) return Unexpected(QuorvaneError(kDisplaysUnreadable));

  std::map<std::string, platform::DisplayBounds> online;
  for (const uint32_t number : listing.numbers) {
    const auto facts = system_.displays->facts(number);
    if (facts && facts->uuid) online.emplace(upperCased(*facts->uuid), facts->bounds);
  }
  std::set<std::string> onlineIDs;
  for (const auto& [uuid, bounds] : online) onlineIDs.insert(uuid);
  std::set<std::string> localIDs;
  for (const auto* display : local) localIDs.insert(upperCased(display->id));
  if (onlineIDs.size() != listing.numbers.size() || onlineIDs != localIDs) {
    return Unexpected(QuorvaneError(kDisplaySetChanged));
  }

  for (const auto* display : local) {
    if (!isUuidText(display->id)) return Unexpected(QuorvaneError(kBadDisplayID));
    const auto found = online.find(upperCased(display->id));
    if (found == online.end()) return Unexpected(QuorvaneError(kDisplayChanged));
    const platform::DisplayBounds& bounds = found->second;
    const Frame& frame = display->nativeFrame;
    if (bounds.x != frame.x || bounds.y != frame.y || bounds.width != frame.width || bounds.height != frame.height) {
      return Unexpected(QuorvaneError(kDisplayChanged));
    }
  }
  return {};
}

Expected<void, QuorvaneError> RoutingProbe::start() {
  auto installed = install();
  if (installed) return {};
  failed_ = true;
  stop("start-failed", true);
  (void)reporter_->flush();
  return installed;
}

Expected<void, QuorvaneError> RoutingProbe::install() {
  if (auto valid = validateNativeFrames(); !valid) return valid;
  if (!fixture_.readFrame()) return Unexpected(QuorvaneError(kFixtureClosed));

  std::shared_ptr<platform::EventTap> tap = system_.taps->create(
      system_.bundleID, platform::TapLocation::session, platform::TapPlacement::headInsert, false, tapMask);
  // The source lives no longer than the probe: `finishStop` takes it away,
  // and the destructor at the latest.
  auto source = platform::EventTapSource::make(tap, [this](const platform::TapEvent& event) {
    return !handle(event.type, event).has_value();
  });
  if (!source) {
    if (tap) tap->invalidate();
    return Unexpected(QuorvaneError(kNoTap));
  }
  tap_ = std::move(tap);
  source_ = std::move(source);
  source_->add();

  if (system_.reconfiguration->registerCallback(&RoutingProbe::displayCallback, this) != 0) {
    return Unexpected(QuorvaneError(kNoDisplayWatch));
  }
  displayCallbackRegistered_ = true;

  tap_->enable();
  timer_ = std::make_unique<QTimer>();
  timer_->setInterval(std::chrono::milliseconds(static_cast<int>(tickSeconds * 1000)));
  QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), [this] { tick(); });
  timer_->start();

  append({{"event", "ready"}, {"fixturePID", config_.fixturePID}});
  std::fputs("ROUTING_PROBE_READY\n", stdout);
  std::fflush(stdout);
  return {};
}

void RoutingProbe::tick() {
  if (cleanedUp_) return;
  const double uptime = now();
  if (trialStopping_) {
    if (!trialInFlight()) finishStop();
    return;
  }
  if (lifecycle_.isDraining()) {
    lifecycle_.poll(uptime, system_.taps->buttonDown(0));
    if (lifecycle_.isStopped()) finishStop();
    return;
  }
  if (lastInspection_ && uptime - *lastInspection_ < inspectionSeconds) return;
  lastInspection_ = uptime;
  inspect(uptime);
}

void RoutingProbe::inspect(double uptime) {
  if (fileExists(config_.reportPath + ".stop")) {
    stop("requested-stop", false);
    return;
  }
  if (!automatedTrial_ && config_.automationTriggerPath && fileExists(*config_.automationTriggerPath)) {
    automatedTrial_ = std::make_unique<RoutingAutomatedTrial>(*this);
    automatedTrial_->start();
    if (cleanedUp_ || trialStopping_) return;
  }
  bool fixtureRuns = false;
  for (const auto& application : system_.fixture.runningApplications()) {
    if (application.pid == config_.fixturePID && !application.terminated) fixtureRuns = true;
  }
  if (!fixtureRuns) {
    stop("fixture-closed", false);
  } else if (uptime - startTime_ > runLimit(config_.timeout)) {
    stop("timeout", false);
  } else if (!validateNativeFrames()) {
    failed_ = true;
    stop("display-configuration-changed", false);
  } else if (!drag_ && !fixture_.readFrame()) {
    stop("fixture-closed", false);
  }
}

bool RoutingProbe::isOwn(const platform::TapEvent& event) const {
  return event.userData == RoutingAutomatedTrial::eventTag;
}

bool RoutingProbe::trialRunning() const { return automatedTrial_ && !automatedTrial_->finished(); }

bool RoutingProbe::trialInFlight() const { return automatedTrial_ && automatedTrial_->inFlightEvents() > 0; }

void RoutingProbe::trialFails(const std::string& message) {
  if (automatedTrial_) automatedTrial_->fail(message);
}

std::optional<platform::TapEvent> RoutingProbe::handle(uint32_t type, const platform::TapEvent& event) {
  const bool own = isOwn(event);
  if (own && automatedTrial_) automatedTrial_->eventSeen();
  const std::optional<platform::TapEvent> passed = event;
  const std::optional<platform::TapEvent> dropped;
  if (cleanedUp_) return own ? dropped : passed;
  if (type == platform::kTapDisabledByTimeout || type == platform::kTapDisabledByUserInput) {
    failed_ = true;
    stop("event-tap-disabled", true);
    return passed;
  }
  if (trialStopping_) {
    if (!trialInFlight()) finishStop();
    return own ? dropped : passed;
  }
  if (trialRunning() && !own && isWatchedType(type)) {
    trialFails(kOtherInput);
    return passed;
  }
  // With a trigger set, only generated input drives the probe.
  if (config_.automationTriggerPath && !own && type != tap::keyDown) return passed;

  if (type == tap::keyDown) {
    if (event.keyCode != escapeKeyCode) return passed;
    const bool ownedPress = lifecycle_.ownsPress();
    stop("escape", false);
    return ownedPress ? dropped : passed;
  }
  if (lifecycle_.isDraining()) {
    if (type == tap::leftMouseUp) {
      (void)lifecycle_.release();
      append({{"event", "drained-release"}});
      finishStop();
      return dropped;
    }
    return type == tap::mouseMoved ? passed : dropped;
  }
  if (type == tap::leftMouseDown) return leftDown(event, own);
  if (drag_) {
    if (type == tap::leftMouseDragged) return dragStep(event);
    if (type == tap::leftMouseUp) {
      append({{"event", "release"},
              {"screen", drag_->motion.screenID},
              {"window", reportFrame(fixture_.cachedFrame())}});
      (void)lifecycle_.release();
      drag_.reset();
      return dropped;
    }
    return passed;
  }
  if (own) {
    trialFails(kOwnershipLost);
    return dropped;
  }
  return passed;
}

std::optional<platform::TapEvent> RoutingProbe::leftDown(const platform::TapEvent& event, bool own) {
  if (lifecycle_.ownsPress()) return std::nullopt;
  const Point location = tapLocation(event);
  const bool inCachedZone = inTitleBarZone(fixture_.cachedFrame(), location);
  // Only a press in the zone pays for the Accessibility calls.
  bool hit = false;
  if (inCachedZone) {
    hit = fixture_.hitIsFixture({location.x, location.y});
    append({{"event", "titlebar-down"},
            {"point", reportPoint(location)},
            {"fixtureHit", hit},
            {"sourcePID", event.sourcePid}});
  }
  if (!drag_ && inCachedZone && hit) {
    const auto fresh = fixture_.readFrame();
    const auto display = localDisplayContaining(location);
    if (fresh && inTitleBarZone(*fresh, location) && display && lifecycle_.begin()) {
      drag_ = Drag{{display->id, location},
                   {location.x - fresh->x, location.y - fresh->y},
                   {fresh->x, fresh->y}};
      append({{"event", "grab"},
              {"screen", display->id},
              {"point", reportPoint(location)},
              {"window", reportFrame(*fresh)}});
      return std::nullopt;
    }
  }
  if (own) {
    trialFails(kTitleBarCheckFailed);
    return std::nullopt;
  }
  return event;
}

std::optional<platform::TapEvent> RoutingProbe::dragStep(const platform::TapEvent& event) {
  const Point delta{static_cast<double>(std::llround(event.mouseDeltaX)),
                    static_cast<double>(std::llround(event.mouseDeltaY))};
  if (sampleCount_ <= 4) {
    append({{"event", "input-sample"},
            {"location", reportPoint(tapLocation(event))},
            {"delta", reportPoint(delta)},
            {"logical", reportPoint(drag_->motion.point)},
            {"sourcePID", event.sourcePid},
            {"sourceState", event.sourceStateID}});
  }
  const auto failStep = [this](const std::string& message) {
    failed_ = true;
    append({{"event", "drag-failed"}, {"error", message}});
    stop("drag-failed", false);
    return std::nullopt;
  };
  RoutingMotionState motion = drag_->motion;
  const auto step = motion.advance(delta, displays_, config_.localDeviceID);
  if (!step) return failStep(step.error().message);
  if (const RoutingTransition* passage = step->decision.passage()) {
    append({{"event", "crossing"},
            {"from", passage->sourceID},
            {"to", passage->targetID},
            {"entry", reportPoint(passage->physicalEntry)},
            {"native", reportPoint(step->point)}});
  }
  const auto moved = fixture_.move({step->point.x - drag_->grab.x, step->point.y - drag_->grab.y});
  if (!moved) return failStep(moved.error().message);
  if (system_.poster->warpCursor({step->point.x, step->point.y}) != 0) return failStep(kWarpRefused);
  drag_->motion = motion;
  ++sampleCount_;
  if (sampleCount_ % 15 == 0) {
    append({{"event", "drag"},
            {"screen", motion.screenID},
            {"point", reportPoint(step->point)},
            {"window", reportFrame(*moved)}});
  }
  return std::nullopt;
}

std::optional<RoutingDisplay> RoutingProbe::localDisplayContaining(Point point) const {
  for (const auto& display : displays_) {
    if (display.deviceID != config_.localDeviceID) continue;
    const Frame& frame = display.nativeFrame;
    if (frame.x <= point.x && point.x < frame.maxX() && frame.y <= point.y && point.y < frame.maxY()) return display;
  }
  return std::nullopt;
}

void RoutingProbe::stop(const std::string& reason, bool emergency) {
  if (cleanedUp_) return;
  if (!stopReason_) {
    stopReason_ = reason;
    append({{"event", "stop-request"}, {"reason", reason}, {"ownedPress", lifecycle_.ownsPress()}});
  }
  const double uptime = now();
  if (automatedTrial_) {
    automatedTrial_->finishFromProbe();
    lifecycle_.requestStop(uptime, true);
    drag_.reset();
    trialStopping_ = true;
    if (!trialInFlight() || emergency) finishStop();
    return;
  }
  lifecycle_.requestStop(uptime, emergency);
  drag_.reset();
  if (lifecycle_.isStopped()) finishStop();
}

void RoutingProbe::finishStop() {
  if (cleanedUp_) return;
  cleanedUp_ = true;
  drag_.reset();
  if (automatedTrial_) automatedTrial_->finishFromProbe();
  retireLoopSource(timer_);
  if (displayCallbackRegistered_) {
    (void)system_.reconfiguration->removeCallback(&RoutingProbe::displayCallback, this);
    displayCallbackRegistered_ = false;
  }
  // The tap's source may be the one whose callback runs now: it is taken
  // off the loop here and goes with the probe.
  if (source_) source_->remove();
  if (tap_) tap_->invalidate();
  append({{"event", "stopped"},
          {"reason", stopReason_.value_or("released")},
          {"samples", sampleCount_},
          {"failed", failed_}});
  if (system_.stopRunLoop) system_.stopRunLoop();
}

void RoutingProbe::append(RoutingReportRow row) {
  row["elapsed"] = now() - startTime_;
  metrics_.push_back(std::move(row));
  if (metrics_.size() > maximumRows) metrics_.pop_front();
  reporter_->enqueue(std::vector<RoutingReportRow>(metrics_.begin(), metrics_.end()));
}

void RoutingProbe::displayCallback(uint32_t display, uint32_t flags, void* user) {
  (void)display;
  (void)flags;
  auto* probe = static_cast<RoutingProbe*>(user);
  QMetaObject::invokeMethod(
      probe->mainContext_.get(),
      [probe] {
        probe->failed_ = true;
        probe->stop("display-configuration-changed", false);
      },
      Qt::QueuedConnection);
}

}  // namespace tw
