#pragma once

#include <map>
#include <optional>
#include <vector>

#include "app/power/mac_power_field.hpp"
#include "app/power/mac_power_settings_draft.hpp"
#include "controller/editor/slider_motion.hpp"

namespace tw {

// The drag of one timer's handle on the power timeline. The pointer's
// horizontal translation moves a stepped motion over the field's allowed
// values (its stops, then off), so the handle snaps from value to value; the
// lock is rebuilt around whichever timer triggers it on every frame. Times
// are seconds of the system uptime, lengths points. A plain value: the
// timeline animator feeds it the time.
struct MacPowerTimelineDrag {
  MacPowerField field = MacPowerField::screenSaver;
  MacPowerSettingsDraft base;  // the result is built on it
  double scale = 0;            // points per second at the start
  // The field's stops in ascending order, then one absent entry (off).
  std::vector<std::optional<int64_t>> values;
  // One per value, in seconds; off sits 28 points right of the largest stop.
  std::vector<double> anchors;
  double initial = 0;  // the anchor of the candidate the drag started on
  MacPowerSettingsDraft selection;  // what was shown when the drag started
  double translation = 0;           // points; 0 until the pointer moves
  SliderMotion motor{1, 0};         // counted in candidate indices

  // A missing scale comes from the width; a missing selection is the base.
  MacPowerTimelineDrag(MacPowerField field, MacPowerSettingsDraft base, double width, double start,
                       std::optional<double> scale = std::nullopt,
                       std::optional<MacPowerSettingsDraft> selection = std::nullopt);

  // Piecewise linear between two equally long lists, extended (not clamped)
  // past both ends along the end segments.
  static double interpolate(double value, const std::vector<double>& from, const std::vector<double>& to);

  // The fractional candidate index a translation stands for.
  double pointer(double translation) const;
  // The seconds the handle shows at a time.
  double seconds(double at) const;
  // The draft the drag would produce now.
  MacPowerSettingsDraft projected() const;
  // Ignored when the translation is not finite or the scale not a finite
  // number above zero, so no NaN reaches the motion.
  void move(double translation, double at, bool reducedMotion);
  // Each field's seconds to lay out at a time.
  std::map<MacPowerField, double> times(double at) const;
  bool isAnimating(double at) const { return motor.isAnimating(at); }
  // The draft to keep at the end, or nothing when the settings changed
  // underneath the drag.
  std::optional<MacPowerSettingsDraft> finished(const MacPowerSettingsDraft& current) const;

 private:
  std::vector<double> indices() const;
  const std::optional<int64_t>& selectedValue() const;
};

// The eased change of the whole timeline from one layout to another, with
// the slider's default timing (0.21 s, spring 7).
struct MacPowerTimelineTransition {
  std::map<MacPowerField, double> from;
  std::map<MacPowerField, double> to;
  double start = 0;
  double fromWidth = 0;
  double toWidth = 0;
  SliderMotion::Configuration configuration;

  double width(double at) const;
  // Every field of `to`, from its start (or at its end when `from` lacks it).
  std::map<MacPowerField, double> positions(double at) const;
  bool isAnimating(double at) const;

 private:
  double progress(double at) const;
};

}  // namespace tw
