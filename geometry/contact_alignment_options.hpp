#pragma once

namespace tw {

// Tuning of the contact-preserving canvas drag and of the guides that follow
// it. Distances are in canvas points until converted with `canvas`.
struct ContactAlignmentOptions {
  double distance = 3.0;               // alignment snap and contact-guide tolerance
  double gain = 0.6;                   // sliding speed along an edge, relative to the pointer
  double affordanceDuration = 0.18;    // seconds of the settle and guide animations
  double recoveryNearDistance = 11.0;  // at or below: the shortest recovery
  double recoveryNearDuration = 0.13;  // seconds
  double recoveryFarDistance = 150.0;  // at or above: the longest recovery
  double recoveryFarDuration = 0.3;    // seconds
  double recoveryCurve = 1.0;          // exponent of the duration curve; 1 is linear

  // The tuning in force: the defaults, fixed on first use.
  static const ContactAlignmentOptions& selected();

  // A copy whose distances are in the frames' space, for a canvas drawn at
  // `scale` canvas points per point.
  ContactAlignmentOptions canvas(double scale) const;

  // Seconds a recovery over `distance` (frames' space) takes: 0 for no or an
  // unusable distance, else from the near to the far duration along the curve.
  double recoveryDuration(double distance) const;

  friend bool operator==(const ContactAlignmentOptions&, const ContactAlignmentOptions&) = default;
};

}  // namespace tw
