#include "geometry/contact_alignment_options.hpp"

#include <algorithm>
#include <cmath>

namespace tw {

const ContactAlignmentOptions& ContactAlignmentOptions::selected() {
  static const ContactAlignmentOptions tuning;
  return tuning;
}

ContactAlignmentOptions ContactAlignmentOptions::canvas(double scale) const {
  ContactAlignmentOptions converted = *this;
  converted.distance /= scale;
  converted.recoveryNearDistance /= scale;
  converted.recoveryFarDistance /= scale;
  return converted;
}

double ContactAlignmentOptions::recoveryDuration(double distance) const {
  if (!(distance > 1e-8) || !std::isfinite(distance)) return 0;
  const double span = std::max(recoveryFarDistance - recoveryNearDistance, 1e-8);
  const double t = std::max(std::min((distance - recoveryNearDistance) / span, 1.0), 0.0);
  const double spread = recoveryFarDuration - recoveryNearDuration;
  return recoveryNearDuration + spread * std::pow(t, recoveryCurve);
}

}  // namespace tw
