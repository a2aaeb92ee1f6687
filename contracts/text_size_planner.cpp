#include "contracts/text_size_planner.hpp"

#include <algorithm>
#include <cmath>

#include "base/canonical_text.hpp"
#include "contracts/native_pixel_grid.hpp"

namespace tw::DisplayTextSizePlanner {
namespace {

using Inventories = std::vector<DisplaySettingsInventory>;

constexpr double kMinimumTarget = 0.01;
constexpr double kMaximumTarget = 5;
constexpr double kMatchedMismatchPercent = 1e-6;

constexpr const char* kMirroredReason =
    "미러링 그룹은 텍스트 크기를 함께 사용합니다. 개별 크기 변경은 확장 디스플레이로 전환한 뒤 가능합니다.";
constexpr const char* kNoModeReason = "사용 가능한 디스플레이 모드가 없습니다.";
constexpr const char* kIndividualReason = "개별 텍스트 크기를 사용합니다.";
constexpr const char* kSharedReason = "사용 가능한 해상도에서 물리 크기를 가장 가깝게 맞춥니다.";
constexpr const char* kNoStepReason = "공통 크기 조절에 필요한 화면 정보나 사용 가능한 해상도가 없습니다.";

// The step whose target lies nearest to `target` in ratio; the earlier on a tie.
const DisplaySharedSizeStep& nearestStep(const std::vector<DisplaySharedSizeStep>& steps, double target) {
  const DisplaySharedSizeStep* best = &steps.front();
  for (const auto& step : steps) {
    if (logDistance(step.targetMMPerPoint, target) < logDistance(best->targetMMPerPoint, target)) best = &step;
  }
  return *best;
}

const DisplayModeOption* modeInStep(const DisplaySharedSizeStep* step, const std::string& screenID) {
  if (!step) return nullptr;
  const auto it = step->modesByScreenID.find(screenID);
  return it == step->modesByScreenID.end() ? nullptr : &it->second;
}

Inventories sharedOf(const Inventories& inventories, const SharedDisplays& survey) {
  Inventories out;
  for (size_t i = 0; i < inventories.size(); ++i) {
    if (survey.shared[i]) out.push_back(inventories[i]);
  }
  return out;
}

// The mode a held-out display keeps: the remembered one while it is still
// offered, otherwise the current mode, otherwise the first choice.
std::optional<DisplayModeOption> individualMode(const DisplaySettingsInventory& display, const std::string& key,
                                                const std::vector<DisplayModeOption>& offered,
                                                const DisplayTextSizePreferences& preferences) {
  if (const auto remembered = preferences.individualModeKeys.find(key);
      remembered != preferences.individualModeKeys.end()) {
    const auto it = std::find_if(offered.begin(), offered.end(), [&](const auto& mode) {
      return canonicallyEqual(mode.stableKey(), remembered->second);
    });
    if (it != offered.end()) return *it;
  }
  if (auto current = display.currentMode()) return current;
  return offered.front();
}

}  // namespace

std::optional<double> defaultTarget(const Inventories& inventories) {
  std::vector<const DisplaySettingsInventory*> order;
  for (const auto& display : inventories) order.push_back(&display);
  const CanonicalTextLess textOrder;
  std::stable_sort(order.begin(), order.end(), [&](const auto* a, const auto* b) {
    if (a->isMain != b->isMain) return a->isMain;
    return textOrder(a->screenID, b->screenID);
  });
  for (const auto* display : order) {
    if (isMirrored(*display, inventories)) continue;
    const auto current = display->currentMode();
    if (!current) continue;
    if (const auto size = millimetersPerPoint(*current, display->hardware)) return size;
  }
  return std::nullopt;
}

std::optional<ClosedRange> targetRange(const Inventories& inventories, const DisplayTextSizePreferences& preferences) {
  const auto steps = sharedSteps(inventories, preferences);
  if (steps.empty()) return std::nullopt;
  return ClosedRange{steps.front().targetMMPerPoint, steps.back().targetMMPerPoint};
}

double constrainedTarget(double target, const Inventories& inventories, const DisplayTextSizePreferences& preferences) {
  if (!std::isfinite(target) || target <= 0) return target;
  const auto steps = sharedSteps(inventories, preferences);
  if (steps.empty()) return target;
  return nearestStep(steps, target).targetMMPerPoint;
}

bool currentSharedSizeMatches(const Inventories& inventories, const DisplayTextSizePreferences& preferences) {
  const auto survey = SharedDisplays::of(inventories, preferences);
  const auto shared = sharedOf(inventories, survey);
  if (shared.empty()) return false;
  const auto steps = sharedSteps(inventories, preferences);
  return std::any_of(steps.begin(), steps.end(), [&](const DisplaySharedSizeStep& step) {
    return std::all_of(shared.begin(), shared.end(), [&](const DisplaySettingsInventory& display) {
      const auto current = display.currentMode();
      const auto mode = step.modesByScreenID.find(display.screenID);
      return current && mode != step.modesByScreenID.end() && mode->second.stableKey() == current->stableKey();
    });
  });
}

std::vector<DisplayTextSizeMatch> plan(const Inventories& inventories, const DisplayTextSizePreferences& preferences,
                                       const std::optional<std::vector<DisplaySharedSizeStep>>& steps) {
  const auto survey = SharedDisplays::of(inventories, preferences);

  // A stored size outside what any panel can show is no choice at all.
  std::optional<double> target = preferences.targetMMPerPoint;
  if (target && !(std::isfinite(*target) && *target >= kMinimumTarget && *target <= kMaximumTarget)) {
    target.reset();
  }
  if (!target) target = defaultTarget(sharedOf(inventories, survey));

  const auto computed = steps ? std::vector<DisplaySharedSizeStep>{} : sharedSteps(inventories, preferences);
  const auto& stepList = steps ? *steps : computed;
  const DisplaySharedSizeStep* chosen = nullptr;
  if (!stepList.empty()) {
    chosen = target ? &nearestStep(stepList, *target) : &stepList.front();
    target = chosen->targetMMPerPoint;
  }
  const auto sharedStatus = chosen && chosen->maximumMismatchPercent < kMatchedMismatchPercent
                                ? DisplayTextSizeMatchStatus::matched
                                : DisplayTextSizeMatchStatus::nearest;

  std::vector<DisplayTextSizeMatch> matches;
  matches.reserve(inventories.size());
  for (size_t i = 0; i < inventories.size(); ++i) {
    const auto& display = inventories[i];
    DisplayTextSizeMatch match;
    match.screenID = display.screenID;
    match.preferenceKey = survey.keys[i];
    match.targetMMPerPoint = target;

    const auto offered = choices(display);
    if (survey.mirrored[i]) {
      match.mode = display.currentMode();
      match.status = DisplayTextSizeMatchStatus::mirrored;
      match.reason = kMirroredReason;
    } else if (offered.empty()) {
      match.mode = display.currentMode();
      match.status = DisplayTextSizeMatchStatus::unavailable;
      match.reason = kNoModeReason;
    } else if (!survey.shared[i]) {
      match.mode = individualMode(display, match.preferenceKey, offered, preferences);
      match.status = DisplayTextSizeMatchStatus::individual;
      match.reason = kIndividualReason;
    } else if (const auto* mode = modeInStep(chosen, display.screenID)) {
      match.mode = *mode;
      match.status = sharedStatus;
      match.reason = kSharedReason;
    } else {
      match.mode = display.currentMode();
      match.status = DisplayTextSizeMatchStatus::unavailable;
      match.reason = kNoStepReason;
    }

    if (match.mode) match.actualMMPerPoint = millimetersPerPoint(*match.mode, display.hardware);
    if (match.actualMMPerPoint && match.targetMMPerPoint) {
      match.mismatchPercent = (*match.actualMMPerPoint / *match.targetMMPerPoint - 1) * 100;
    }
    matches.push_back(std::move(match));
  }
  return matches;
}

}  // namespace tw::DisplayTextSizePlanner
