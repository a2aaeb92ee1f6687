#include "contracts/shared_size_steps.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "base/canonical_text.hpp"
#include "contracts/physical_scale.hpp"
#include "contracts/shared_displays.hpp"
#include "contracts/text_size_choices.hpp"

namespace tw::DisplayTextSizePlanner {
namespace {

// Logarithms (and step targets) this close tie; step targets this close are one step.
constexpr double kTie = 1e-12;
constexpr double kSameStep = 1e-9;

// One mode of one display with its physical scale.
struct Candidate {
  DisplayModeOption mode;
  DisplayPhysicalScaleMetrics metrics;
  double logScale = 0;  // ln(mm/pt)
  std::string key;      // the mode's stable key
};

std::vector<Candidate> candidatesOf(const DisplaySettingsInventory& display) {
  std::vector<Candidate> out;
  for (auto& mode : choices(display)) {
    const auto metrics = physicalScale(mode, display.hardware);
    if (!metrics) continue;
    std::string key = mode.stableKey();
    out.push_back({std::move(mode), *metrics, std::log(metrics->millimetersPerPoint), std::move(key)});
  }
  // The order has a tolerance, so it is not a strict weak order: a merge sort
  // stays safe where an introsort could run past the ends.
  std::stable_sort(out.begin(), out.end(), [](const Candidate& a, const Candidate& b) {
    if (std::abs(a.logScale - b.logScale) <= kTie) return a.key < b.key;
    return a.logScale < b.logScale;
  });
  return out;
}

// Sizes where some display's nearest candidate changes, plus the two ends and
// the midpoints between them, so that every distinct pick is met once.
std::vector<double> probes(const std::vector<std::vector<Candidate>>& candidates) {
  std::vector<double> values;
  double least = INFINITY;
  double greatest = -INFINITY;
  for (const auto& list : candidates) {
    for (size_t i = 0; i < list.size(); ++i) {
      least = std::min(least, list[i].logScale);
      greatest = std::max(greatest, list[i].logScale);
      if (i > 0) values.push_back((list[i - 1].logScale + list[i].logScale) / 2);
    }
  }
  values.push_back(least);
  values.push_back(greatest);
  std::sort(values.begin(), values.end());

  std::vector<double> distinct;
  for (double v : values) {
    if (distinct.empty() || v - distinct.back() > kTie) distinct.push_back(v);
  }
  std::vector<double> out = distinct;
  for (size_t i = 1; i < distinct.size(); ++i) out.push_back((distinct[i - 1] + distinct[i]) / 2);
  return out;
}

// The candidate nearest to `probe`; on a tie, the one whose key sorts first.
size_t nearest(const std::vector<Candidate>& list, double probe) {
  size_t held = 0;
  for (size_t i = 1; i < list.size(); ++i) {
    const double distance = std::abs(list[i].logScale - probe);
    const double heldDistance = std::abs(list[held].logScale - probe);
    if (distance < heldDistance - kTie || (std::abs(distance - heldDistance) <= kTie && list[i].key < list[held].key)) {
      held = i;
    }
  }
  return held;
}

// Greatest over least, minus one.
template <class Value>
double spread(const std::vector<const Candidate*>& picked, Value value) {
  double least = INFINITY;
  double greatest = -INFINITY;
  for (const auto* c : picked) {
    least = std::min(least, value(*c));
    greatest = std::max(greatest, value(*c));
  }
  return greatest / least - 1;
}

DisplaySharedSizeStep stepOf(const std::vector<const DisplaySettingsInventory*>& displays,
                             const std::vector<const Candidate*>& picked) {
  DisplaySharedSizeStep step;
  double least = INFINITY;
  double greatest = -INFINITY;
  for (size_t i = 0; i < displays.size(); ++i) {
    least = std::min(least, picked[i]->metrics.millimetersPerPoint);
    greatest = std::max(greatest, picked[i]->metrics.millimetersPerPoint);
    // The displays come in key order, so each entry goes at the end.
    step.modesByScreenID.emplace_hint(step.modesByScreenID.end(), displays[i]->screenID, picked[i]->mode);
  }
  step.targetMMPerPoint = std::sqrt(least * greatest);
  step.maximumMismatchPercent =
      100 * std::max({spread(picked, [](const Candidate& c) { return c.metrics.millimetersPerPoint; }),
                      spread(picked, [](const Candidate& c) { return c.metrics.millimetersPerPointX; }),
                      spread(picked, [](const Candidate& c) { return c.metrics.millimetersPerPointY; })});
  return step;
}

}  // namespace

std::vector<DisplaySharedSizeStep> sharedSteps(const std::vector<DisplaySettingsInventory>& inventories,
                                               const DisplayTextSizePreferences& preferences) {
  const auto survey = SharedDisplays::of(inventories, preferences);
  std::vector<const DisplaySettingsInventory*> displays;
  for (size_t i = 0; i < inventories.size(); ++i) {
    if (survey.shared[i]) displays.push_back(&inventories[i]);
  }
  const CanonicalTextLess textOrder;
  std::stable_sort(displays.begin(), displays.end(),
                   [&](const auto* a, const auto* b) { return textOrder(a->screenID, b->screenID); });
  if (displays.empty()) return {};
  for (size_t i = 1; i < displays.size(); ++i) {
    if (canonicallyEqual(displays[i - 1]->screenID, displays[i]->screenID)) return {};
  }

  std::vector<std::vector<Candidate>> candidates;
  for (const auto* display : displays) {
    candidates.push_back(candidatesOf(*display));
    if (candidates.back().empty()) return {};
  }

  // A display's candidates have distinct keys (one mode per size), so the
  // indices of a pick identify it as well as its joined keys would.
  std::set<std::vector<size_t>> seen;
  std::vector<DisplaySharedSizeStep> steps;
  std::vector<const Candidate*> picked(displays.size());
  for (double probe : probes(candidates)) {
    std::vector<size_t> signature(displays.size());
    for (size_t i = 0; i < displays.size(); ++i) signature[i] = nearest(candidates[i], probe);
    if (!seen.insert(signature).second) continue;
    for (size_t i = 0; i < displays.size(); ++i) picked[i] = &candidates[i][signature[i]];
    steps.push_back(stepOf(displays, picked));
  }

  std::stable_sort(steps.begin(), steps.end(), [](const auto& a, const auto& b) {
    if (std::abs(a.targetMMPerPoint - b.targetMMPerPoint) <= kTie) {
      return a.maximumMismatchPercent < b.maximumMismatchPercent;
    }
    return a.targetMMPerPoint < b.targetMMPerPoint;
  });
  std::vector<DisplaySharedSizeStep> kept;
  for (auto& step : steps) {
    if (!kept.empty() && std::abs(step.targetMMPerPoint - kept.back().targetMMPerPoint) <= kSameStep) continue;
    kept.push_back(std::move(step));
  }
  return kept;
}

}  // namespace tw::DisplayTextSizePlanner
