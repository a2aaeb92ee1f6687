#include "app/power/mac_power_timeline_drag.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "app/power/mac_power_timeline.hpp"
#include "app/power/mac_power_timeline_canvas.hpp"

namespace tw {
namespace {

constexpr double kSameValue = 0.00000001;

std::span<const int64_t> stopsOf(MacPowerField field) {
  if (field == MacPowerField::lock) return MacPowerTimeline::lockStops;
  return MacPowerTimeline::timerStops;
}

bool positiveFiniteScale(double value) { return std::isfinite(value) && value > 0; }

}  // namespace

MacPowerTimelineDrag::MacPowerTimelineDrag(MacPowerField field, MacPowerSettingsDraft base, double width, double start,
                                           std::optional<double> scale,
                                           std::optional<MacPowerSettingsDraft> selection)
    : field(field), base(base), selection(selection.value_or(base)) {
  this->scale = scale.value_or(MacPowerTimelineCanvas::scale(width));
  const auto stops = stopsOf(field);
  for (const int64_t stop : stops) {
    values.emplace_back(stop);
    anchors.push_back(static_cast<double>(stop));
  }
  values.emplace_back(std::nullopt);
  anchors.push_back(static_cast<double>(stops.back()) +
                    MacPowerTimelineCanvas::manualGap / std::max(this->scale, 0.000001));

  const auto shown = this->selection.value(field);
  size_t candidate = values.size() - 1;
  if (shown) {
    const auto exact = std::find(values.begin(), values.end(), shown);
    if (exact != values.end()) {
      candidate = static_cast<size_t>(exact - values.begin());
    } else {
      // The nearest anchor, the earlier on a tie.
      const double target = static_cast<double>(*shown);
      candidate = 0;
      for (size_t i = 1; i < anchors.size(); ++i) {
        if (std::abs(anchors[i] - target) < std::abs(anchors[candidate] - target)) candidate = i;
      }
    }
  }
  initial = anchors[candidate];
  motor = SliderMotion(static_cast<int>(values.size()), static_cast<double>(candidate));
  motor.begin(static_cast<double>(candidate), start, /*fromTap=*/false);
}

double MacPowerTimelineDrag::interpolate(double value, const std::vector<double>& from, const std::vector<double>& to) {
  if (from.size() < 2) return to.empty() ? 0 : to.front();
  const size_t last = std::min(from.size(), to.size()) - 2;
  size_t k = 0;
  if (value >= from[last + 1]) {
    k = last;
  } else if (value > from.front()) {
    while (k < last && from[k + 1] < value) ++k;
  }
  return to[k] + (to[k + 1] - to[k]) * (value - from[k]) / (from[k + 1] - from[k]);
}

std::vector<double> MacPowerTimelineDrag::indices() const {
  std::vector<double> out(values.size());
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<double>(i);
  return out;
}

double MacPowerTimelineDrag::pointer(double translation) const {
  return interpolate(initial + translation / scale, anchors, indices());
}

double MacPowerTimelineDrag::seconds(double at) const { return interpolate(motor.position(at), indices(), anchors); }

const std::optional<int64_t>& MacPowerTimelineDrag::selectedValue() const {
  const auto index = static_cast<size_t>(std::clamp(std::lround(motor.selected), 0L, static_cast<long>(values.size() - 1)));
  return values[index];
}

MacPowerSettingsDraft MacPowerTimelineDrag::projected() const {
  if (translation == 0) return selection;
  MacPowerSettingsDraft out = base;
  out.set(field, selectedValue());
  return out;
}

void MacPowerTimelineDrag::move(double translation, double at, bool reducedMotion) {
  if (!std::isfinite(translation) || !positiveFiniteScale(scale)) return;
  this->translation = translation;
  motor.move(pointer(translation), at, reducedMotion);
}

std::map<MacPowerField, double> MacPowerTimelineDrag::times(double at) const {
  if (translation == 0) return MacPowerTimelineCanvas::times(selection);
  auto out = MacPowerTimelineCanvas::times(base);
  out[field] = seconds(at);

  // The lock travels with whichever timer comes first while the handle
  // moves; a timer dragged onto off stops counting once off is selected.
  const auto& candidate = selectedValue();
  const bool saverOn = field == MacPowerField::screenSaver ? candidate && *candidate > 0
                                                            : base.screenSaverAfter.has_value();
  const bool displayOffOn = field == MacPowerField::displayOff ? candidate.has_value()
                                                                : base.displayOffAfter.has_value();
  std::optional<double> trigger;
  if (saverOn) trigger = out[MacPowerField::screenSaver];
  if (displayOffOn) trigger = std::min(trigger.value_or(out[MacPowerField::displayOff]), out[MacPowerField::displayOff]);

  const auto delay = projected().lockDelay;
  if (trigger && delay) {
    out[MacPowerField::lock] = *trigger + static_cast<double>(*delay);
  } else {
    out.erase(MacPowerField::lock);
  }
  return out;
}

std::optional<MacPowerSettingsDraft> MacPowerTimelineDrag::finished(const MacPowerSettingsDraft& current) const {
  if (current == base) return projected();
  return std::nullopt;
}

double MacPowerTimelineTransition::progress(double at) const {
  return SliderMotion::progress((at - start) / configuration.duration, configuration.spring);
}

double MacPowerTimelineTransition::width(double at) const { return fromWidth + (toWidth - fromWidth) * progress(at); }

std::map<MacPowerField, double> MacPowerTimelineTransition::positions(double at) const {
  const double p = progress(at);
  std::map<MacPowerField, double> out;
  for (const auto& [field, end] : to) {
    const auto begun = from.find(field);
    const double origin = begun == from.end() ? end : begun->second;
    out[field] = origin + p * (end - origin);
  }
  return out;
}

bool MacPowerTimelineTransition::isAnimating(double at) const {
  if (at >= start + configuration.duration) return false;
  if (std::abs(toWidth - fromWidth) > kSameValue) return true;
  return std::any_of(to.begin(), to.end(), [&](const auto& entry) {
    const auto begun = from.find(entry.first);
    return begun != from.end() && std::abs(entry.second - begun->second) > kSameValue;
  });
}

}  // namespace tw
