#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "geometry/collision_resolver.hpp"
#include "geometry/contact_alignment_options.hpp"
#include "model/anchor.hpp"
#include "model/frame.hpp"

namespace tw {

// The state of one canvas drag that never lets the dragged screens overlap the
// others. A screen that runs into a neighbour stops flush, then slides along
// that edge, slowed by the gain while the pointer stays inside the grabbed
// screen and at full speed once the pointer would leave it; pressed into an
// inner corner it stays put. Pointer movement that a contact refuses is kept in
// `blocked`; when the contact holding it ends, `recovery` carries the screens
// back under the pointer in steps the caller animates with `advanceRecovery`.
//
// A plain value owned by its caller, reset at the start and end of each drag.
// "Moving" frames are the dragged screens in the caller's order, "fixed" frames
// all others; member and target indices refer to positions in these lists.
class ContactAlignmentDrag {
 public:
  // Where a moving frame touches a fixed one. `horizontalNormal`: the contact
  // lies on a vertical edge (x axis); `positive`: the moving frame lies on the
  // fixed frame's maximum side. A positive face blocks negative movement along
  // its axis, a non-positive face positive movement.
  struct Face {
    bool horizontalNormal = false;
    bool positive = false;
    friend bool operator==(const Face&, const Face&) = default;
  };

  struct Contact {
    int64_t member = 0;
    int64_t target = 0;
    Face face;
    friend bool operator==(const Contact&, const Contact&) = default;
  };

  // The first contact of a straight movement, at `time` (0...1) along it.
  struct Hit {
    double time = 0;
    Contact contact;
  };

  ContactAlignmentDrag() = default;
  ContactAlignmentDrag(Size offset, Size blocked, Size recovery, int64_t recoveryGeneration,
                       double effectiveGain, bool edgeFollowing);

  // The faces of `moving` against `fixed`, in the order left-on-right,
  // right-on-left, top-on-bottom, bottom-on-top. Edges count when they lie
  // within 1e-7 of each other and the frames overlap by more than 1e-7 along
  // them, so frames meeting only at a corner have none.
  static std::vector<Face> faces(const Frame& moving, const Frame& fixed);

  // One pointer movement by `delta` (frames' space). `options` must already be
  // converted with `canvas`; `pointer` is the pointer's position when known and
  // `grabbedMember` the moving frame under it. Returns the moving frames after
  // the move, same count and order. An empty list or a non-finite delta changes
  // nothing.
  std::vector<Frame> move(const std::vector<Frame>& moving, Size delta,
                          const std::vector<Frame>& fixed, const ContactAlignmentOptions& options,
                          std::optional<Point> pointer = std::nullopt, int64_t grabbedMember = 0);

  // Covers `fraction` (clamped to 0...1) of the remaining recovery, stopping at
  // contacts; an axis whose step was stopped ends its recovery and turns the
  // rest back into `blocked`.
  std::vector<Frame> advanceRecovery(const std::vector<Frame>& frames, double fraction,
                                     const std::vector<Frame>& fixed);

  void reset() { *this = ContactAlignmentDrag(); }

  bool waiting() const;
  bool recovering() const;

  // Pointer movement the screens have not followed: each move adds what was
  // requested minus what the group moved, each recovery step subtracts its move.
  Size offset;
  // Movement held back by contacts, per axis, signed like the refused movement.
  Size blocked;
  // Movement still to be made by the current recovery.
  Size recovery;
  // Counts the recoveries started, so the caller notices a new one.
  int64_t recoveryGeneration = 0;
  // Gain of the last slide: 1 while the screen is pulled by its edge.
  double effectiveGain = 1.0;
  // The last slide followed the pointer at full speed because the pointer
  // reached the screen's edge.
  bool edgeFollowing = false;

  friend bool operator==(const ContactAlignmentDrag&, const ContactAlignmentDrag&) = default;

 private:
  using Frames = std::vector<Frame>;

  static std::vector<Contact> contacts(const Frames& frames, const Frames& fixed);
  static std::optional<Hit> hit(const Frames& moving, const Frames& fixed, Size delta);
  static Frames shifted(const Frames& frames, Size by);

  Frames route(const Frames& frames, Size delta, Point from, const Frames& fixed, int depth);
  Frames slide(const Frames& frames, Size delta, Point from, const Frames& fixed,
               const Contact& contact, int depth);
  void releaseUnblocked(const Frames& frames, const Frames& fixed, std::optional<Point> pointer);

  std::optional<Point> pointer_;  // last known pointer position, frames' space
  double gain_ = 1.0;             // slide gain of the current move, 0...1
  int64_t grabbed_ = 0;           // moving frame under the pointer
};

}  // namespace tw
