#include "lab/routing_automated_trial.hpp"

#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "lab/routing_probe.hpp"
#include "platform/runtime/files/atomic_write.hpp"
#include "routing/geometry/routing_geometry.hpp"
#include "routing/transport/loop_source_retirement.hpp"

namespace tw {

namespace {

namespace tap = platform::tap_event;

constexpr const char* kBusy = "입력 중에는 시험을 시작하지 않습니다.";
constexpr const char* kTwoDisplaysOnly = "두 화면 전용 시험입니다.";
constexpr const char* kLayoutMismatch = "시험용 수평 간격 설정과 현재 화면이 일치하지 않습니다.";
constexpr const char* kNoSafeBand = "시험 창 또는 안전한 공통 영역을 확인하지 못했습니다.";
constexpr const char* kTitleBarCovered = "시험 창 제목 막대가 다른 창에 가려져 있습니다.";
constexpr const char* kNoStartWarp = "시험 시작 위치로 이동하지 못했습니다.";
constexpr const char* kReleaseUnhandled = "버튼 해제가 입력 필터에서 처리되지 않았습니다.";
constexpr const char* kEventUnhandled = "자동 입력이 실제 이벤트 필터에서 예상대로 처리되지 않았습니다.";
constexpr const char* kWindowElsewhere = "실제 창 위치가 기대 위치와 일치하지 않습니다.";
constexpr const char* kCrossingsMissing = "왕복 경계 이벤트가 누락되었습니다.";
constexpr const char* kCovered = "시험 창이 가려져 입력을 중단했습니다.";
constexpr const char* kNoEvent = "시험 입력을 만들지 못했습니다.";
constexpr const char* kCursorNotRestored = "원래 포인터 위치 복구에 실패했습니다.";
constexpr const char* kUnfinished = "시험이 완료되기 전에 중단되었습니다.";

// The fixture window the trial is planned for, and where on it the pointer
// holds its title bar.
constexpr double kTrialWindowWidth = 360;
constexpr double kTrialWindowHeight = 232;
constexpr double kGrabX = 180;
constexpr double kGrabY = 12;
// A common band no taller than this leaves the window no safe room.
constexpr double kSmallestBand = 500;
constexpr double kStepLength = 80;
constexpr int kStepsEachWay = 6;
constexpr size_t kExpectedCrossings = 2;
constexpr size_t kExpectedStepRows = 12;
// How far the probe's pointer and the window may lie from the expected ones.
constexpr double kTrialTolerance = 1;

bool near(double a, double b) { return std::abs(a - b) < kTrialTolerance; }

bool sameLength(double a, double b) { return std::abs(a - b) <= RoutingGeometry::epsilon; }

platform::InputEventKind kindOf(uint32_t type) { return static_cast<platform::InputEventKind>(type); }

}  // namespace

RoutingAutomatedTrial::RoutingAutomatedTrial(RoutingProbe& probe) : probe_(probe) {}

RoutingAutomatedTrial::~RoutingAutomatedTrial() { retireLoopSource(timer_); }

void RoutingAutomatedTrial::start() {
  if (auto refusal = plan()) {
    fail(*refusal);
    return;
  }
  timer_ = std::make_unique<QTimer>();
  timer_->setInterval(std::chrono::milliseconds(static_cast<int>(stepSeconds * 1000)));
  QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), [this] { step(); });
  timer_->start();
}

std::optional<std::string> RoutingAutomatedTrial::plan() {
  const RoutingProbeConfig& config = probe_.config();
  platform::EventTaps& taps = *probe_.system().taps;
  if (!config.automationResultPath || taps.buttonDown(0) || taps.buttonDown(1) || probe_.lifecycle().ownsPress()) {
    return kBusy;
  }
  if (auto valid = probe_.validateNativeFrames(); !valid) return valid.error().message;

  std::vector<RoutingDisplay> displays = probe_.displays();
  std::stable_sort(displays.begin(), displays.end(),
                   [](const RoutingDisplay& a, const RoutingDisplay& b) { return a.nativeFrame.x < b.nativeFrame.x; });
  if (displays.size() != 2) return kTwoDisplaysOnly;
  const RoutingDisplay& left = displays[0];
  const RoutingDisplay& right = displays[1];
  const auto sameSize = [](const RoutingDisplay& d) {
    return sameLength(d.physicalFrame.width, d.nativeFrame.width) &&
           sameLength(d.physicalFrame.height, d.nativeFrame.height);
  };
  if (left.deviceID != config.localDeviceID || right.deviceID != config.localDeviceID ||
      !sameLength(left.nativeFrame.maxX(), right.nativeFrame.x) ||
      !(left.physicalFrame.maxX() < right.physicalFrame.x) || !sameSize(left) || !sameSize(right)) {
    return kLayoutMismatch;
  }

  const double top = std::max(left.physicalFrame.y, right.physicalFrame.y);
  const double bottom = std::min(left.physicalFrame.maxY(), right.physicalFrame.maxY());
  if (!(bottom - top > kSmallestBand)) return kNoSafeBand;
  const auto frame = probe_.fixture().readFrame();
  if (!frame || frame->width != kTrialWindowWidth || frame->height != kTrialWindowHeight) return kNoSafeBand;
  const platform::EventPoster& poster = *probe_.system().poster;
  source_ = poster.privateSource();
  if (!source_) return kNoSafeBand;

  originalFrame_ = *frame;
  originalCursor_ = poster.pointer();
  const double h0 = left.nativeFrame.maxX() - kGrabX;
  const double f = left.nativeFrame.y + ((top + bottom) / 2 - left.physicalFrame.y);
  if (auto moved = probe_.fixture().move({h0 - kGrabX, f - kGrabY}); !moved) return moved.error().message;
  if (!probe_.fixture().hitIsFixture({h0, f})) return kTitleBarCovered;
  if (poster.warpCursor({h0, f}) != 0) return kNoStartWarp;

  const double shift = (right.nativeFrame.y - right.physicalFrame.y) - (left.nativeFrame.y - left.physicalFrame.y);
  const auto action = [&](uint32_t type, double x, double dx) {
    const bool onLeft = x < left.nativeFrame.maxX();
    return Action{type, {x, onLeft ? f : f + shift}, {dx, 0}, onLeft ? left.id : right.id};
  };
  actions_.push_back(action(tap::leftMouseDown, h0, 0));
  for (int k = 1; k <= kStepsEachWay; ++k) actions_.push_back(action(tap::leftMouseDragged, h0 + k * kStepLength, kStepLength));
  const double far = h0 + kStepsEachWay * kStepLength;
  actions_.push_back(action(tap::leftMouseUp, far, 0));
  actions_.push_back(action(tap::leftMouseDown, far, 0));
  for (int k = kStepsEachWay - 1; k >= 0; --k) {
    actions_.push_back(action(tap::leftMouseDragged, h0 + k * kStepLength, -kStepLength));
  }
  actions_.push_back(action(tap::leftMouseUp, h0, 0));

  probe_.append({{"event", "automated-trial-start"},
                 {"expectedYShift", shift},
                 {"eventCount", static_cast<int64_t>(actions_.size())}});
  return std::nullopt;
}

void RoutingAutomatedTrial::step() {
  if (finished_) return;
  if (auto valid = probe_.validateNativeFrames(); !valid) {
    fail(valid.error().message);
    return;
  }
  if (pending_) {
    // The tap has not seen the last post yet: it is verified once it has.
    if (inFlightEvents_ > 0) return;
    if (auto problem = verifyPending()) {
      fail(*problem);
      return;
    }
    pending_.reset();
  }
  if (index_ == actions_.size()) {
    const auto crossings = std::count_if(probe_.metrics().begin(), probe_.metrics().end(),
                                         [](const RoutingReportRow& row) { return row.value("event", "") == "crossing"; });
    if (static_cast<size_t>(crossings) != kExpectedCrossings || rows_.size() != kExpectedStepRows) {
      fail(kCrossingsMissing);
      return;
    }
    validatedComplete_ = true;
    finishFromProbe();
    probe_.stop(problem_ ? "automated-trial-failed" : "automated-trial-complete", false);
    return;
  }
  if (auto problem = postNext()) fail(*problem);
}

std::optional<std::string> RoutingAutomatedTrial::verifyPending() {
  const Pending& pending = *pending_;
  const auto& drag = probe_.drag();
  if (pending.type == tap::leftMouseUp) {
    if (probe_.lifecycle().ownsPress() || drag) return kReleaseUnhandled;
    return std::nullopt;
  }
  if (!probe_.lifecycle().ownsPress() || !drag || drag->motion.screenID != pending.screenID ||
      !near(drag->motion.point.x, pending.point.x) || !near(drag->motion.point.y, pending.point.y)) {
    return kEventUnhandled;
  }
  if (pending.type != tap::leftMouseDragged) return std::nullopt;
  const auto frame = probe_.fixture().readFrame();
  if (probe_.sampleCount() != pending.sampleCount + 1 || !frame || !near(frame->x, pending.point.x - kGrabX) ||
      !near(frame->y, pending.point.y - kGrabY)) {
    return kWindowElsewhere;
  }
  rows_.push_back({{"screen", pending.screenID}, {"pointer", reportPoint(pending.point)}, {"window", reportFrame(*frame)}});
  return std::nullopt;
}

std::optional<std::string> RoutingAutomatedTrial::postNext() {
  const Action& action = actions_[index_];
  if (action.type == tap::leftMouseDown && !probe_.fixture().hitIsFixture({action.point.x, action.point.y})) {
    return kCovered;
  }
  ++index_;
  pending_ = Pending{action.type, action.point, action.screenID, probe_.sampleCount()};
  const platform::EventPoster& poster = *probe_.system().poster;
  auto event = poster.mouseEvent(kindOf(action.type), {action.point.x, action.point.y}, platform::MouseButton::left);
  if (!event) return kNoEvent;
  event->mouseDeltaX = static_cast<int64_t>(action.delta.x);
  event->mouseDeltaY = static_cast<int64_t>(action.delta.y);
  event->userData = eventTag;
  event->source = source_;
  if (action.type == tap::leftMouseDown) pressed_ = true;
  if (action.type == tap::leftMouseUp) pressed_ = false;
  ++inFlightEvents_;
  // Returns before the tap sees it: the tap runs on this very thread.
  poster.postAtSession(*event);
  return std::nullopt;
}

void RoutingAutomatedTrial::eventSeen() { inFlightEvents_ = std::max<int64_t>(0, inFlightEvents_ - 1); }

void RoutingAutomatedTrial::fail(const std::string& message) {
  problem_ = message;
  probe_.setFailed();
  if (finished_) return;
  finishFromProbe();
  probe_.stop("automated-trial-failed", false);
}

void RoutingAutomatedTrial::finishFromProbe() {
  if (finished_) return;
  finished_ = true;
  retireLoopSource(timer_);
  source_.reset();
  pressed_ = false;

  if (originalFrame_) {
    if (auto moved = probe_.fixture().move({originalFrame_->x, originalFrame_->y}); moved) {
      restored_ = true;
    } else {
      problem_ = problem_ ? *problem_ + "; " + moved.error().message : moved.error().message;
    }
  }
  if (originalCursor_ && probe_.system().poster->warpCursor(*originalCursor_) != 0) problem_ = kCursorNotRestored;
  if (!validatedComplete_ && !problem_) problem_ = kUnfinished;

  const RoutingReportRow outcome = result();
  probe_.append({{"event", "automated-trial-result"}, {"result", outcome}});
  if (const auto& path = probe_.config().automationResultPath) {
    // The fixture reads it to show the outcome; a failed write changes nothing here.
    (void)platform::writeFileAtomically(*path, outcome.dump(2) + "\n", 0644);
  }
}

RoutingReportRow RoutingAutomatedTrial::result() const {
  return {{"ok", restored_ && !problem_ && validatedComplete_},
          {"method", method},
          {"physicalHIDTest", false},
          {"restored", restored_},
          {"error", problem_ ? RoutingReportRow(*problem_) : RoutingReportRow(nullptr)},
          {"steps", rows_}};
}

}  // namespace tw
