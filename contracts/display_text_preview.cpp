#include "contracts/display_text_preview.hpp"

#include <cmath>

#include "contracts/physical_scale.hpp"

namespace tw::DisplayTextPreviewCalculator {

namespace {

constexpr double kPreviewFallbackPointSize = 13;

bool isPositiveFinite(double value) { return std::isfinite(value) && value > 0; }

}  // namespace

DisplayTextPreviewMetrics calculate(const std::optional<DisplayModeOption>& targetMode,
                                    const std::optional<DisplayHardware>& targetHardware,
                                    const std::optional<DisplayModeOption>& hostMode,
                                    const std::optional<DisplayHardware>& hostHardware, double nominalPointSize,
                                    bool targetMetadataIsCurrent, bool hostMetadataIsCurrent) {
  DisplayTextPreviewMetrics metrics;
  if (targetMetadataIsCurrent && targetMode) {
    metrics.targetMMPerPoint = DisplayTextSizePlanner::millimetersPerPoint(*targetMode, targetHardware);
  }
  const bool hostModeIsCurrent = hostMetadataIsCurrent && hostMode && hostMode->isCurrent;
  if (hostModeIsCurrent) metrics.hostMMPerPoint = DisplayTextSizePlanner::millimetersPerPoint(*hostMode, hostHardware);
  const bool nominalUsable = isPositiveFinite(nominalPointSize);
  const double base = nominalUsable ? nominalPointSize : kPreviewFallbackPointSize;
  if (nominalUsable && metrics.targetMMPerPoint && isPositiveFinite(base * *metrics.targetMMPerPoint)) {
    metrics.predictedTargetHeightMM = base * *metrics.targetMMPerPoint;
  }

  metrics.fontPointSize = base;
  metrics.canReproduce = false;
  if (!nominalUsable) {
    metrics.reason = "미리보기 글꼴 크기를 확인할 수 없습니다.";
  } else if (!targetMetadataIsCurrent) {
    metrics.reason = "선택한 디스플레이의 최신 크기 정보를 확인하고 있습니다.";
  } else if (!metrics.targetMMPerPoint) {
    metrics.reason = "선택한 디스플레이의 물리적 크기를 확인할 수 없어 기본 미리보기를 표시합니다.";
  } else if (!hostModeIsCurrent) {
    metrics.reason = "이 창이 표시되는 디스플레이의 현재 해상도를 확인하고 있습니다.";
  } else if (!metrics.predictedTargetHeightMM || !metrics.hostMMPerPoint) {
    metrics.reason = "이 창이 표시되는 디스플레이의 물리적 크기를 확인할 수 없어 기본 미리보기를 표시합니다.";
  } else if (const double size = *metrics.predictedTargetHeightMM / *metrics.hostMMPerPoint; !isPositiveFinite(size)) {
    metrics.reason = "실제 크기의 미리보기를 계산할 수 없습니다.";
  } else {
    metrics.fontPointSize = size;
    metrics.canReproduce = true;
  }
  return metrics;
}

}  // namespace tw::DisplayTextPreviewCalculator
