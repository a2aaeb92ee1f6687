#include "geometry/contact_alignment_drag.hpp"

#include <algorithm>
#include <cmath>

namespace tw {
namespace {

constexpr double kStateEpsilon = 1e-8;    // waiting, recovering, edge following
constexpr double kStepDeviation = 1e-7;   // a recovery step counts as stopped beyond this
constexpr double kStalled = 1e-10;        // a slide consuming less than this is stuck
constexpr int kBisectionRounds = 48;
constexpr int kDeepestSlide = 11;         // slide levels 0...11 per move
constexpr int kRecoveryPasses = 12;

Point plus(Point p, Size d) { return {p.x + d.width, p.y + d.height}; }
Size scaled(Size d, double k) { return {d.width * k, d.height * k}; }
Size displacement(const Frame& from, const Frame& to) { return {to.x - from.x, to.y - from.y}; }
Size towards(Point target, const Frame& frame) {
  return {target.x - frame.midX(), target.y - frame.midY()};
}
void add(Size& into, Size d) {
  into.width += d.width;
  into.height += d.height;
}

// How far the screen moves along the slide axis for a pointer movement `k`:
// at the gain while the pointer stays inside the grabbed screen, and never so
// little that the pointer would leave it (then the edge follows the pointer).
struct GainLaw {
  double pointer;  // pointer coordinate along the slide axis at the step's start
  double min;      // grabbed frame's extent along that axis
  double max;
  double gain;

  double operator()(double k) const {
    if (k >= 0) {
      const double room = max - pointer;
      return room < 0 ? std::max(k, gain * k) : std::max(gain * k, k - room);
    }
    const double room = pointer - min;
    return room < 0 ? std::min(k, gain * k) : std::min(gain * k, k + room);
  }
};

// Narrows 0...1 to where `fits` stops holding and returns the upper end. The
// fixed round count keeps every pointer event equally cheap.
template <class Fits>
double bisect(Fits fits) {
  double lo = 0;
  double hi = 1;
  for (int round = 0; round < kBisectionRounds; ++round) {
    const double mid = (lo + hi) * 0.5;
    if (fits(mid)) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return hi;
}

// A pointer moving against the blocked amount first pays it off; returns what
// is left of `component` to move the screens with.
double payBack(double& blocked, double component) {
  if (!(blocked * component < 0)) return component;
  const double s = component + blocked;
  if (blocked * s < 0) {
    blocked = 0;
    return s;
  }
  blocked = s;
  return 0;
}

// Ends one axis of a recovery step: a step that could not go where it was sent
// hands the rest of that axis back to `blocked`.
void settleAxis(double& recovery, double& blocked, double moved, double step) {
  const double rest = recovery - moved;
  if (std::abs(moved - step) > kStepDeviation) {
    blocked += rest;
    recovery = 0;
  } else {
    recovery = rest;
  }
}

}  // namespace

ContactAlignmentDrag::ContactAlignmentDrag(Size offset, Size blocked, Size recovery,
                                           int64_t recoveryGeneration, double effectiveGain,
                                           bool edgeFollowing)
    : offset(offset),
      blocked(blocked),
      recovery(recovery),
      recoveryGeneration(recoveryGeneration),
      effectiveGain(effectiveGain),
      edgeFollowing(edgeFollowing) {}

bool ContactAlignmentDrag::waiting() const {
  return std::abs(blocked.width) > kStateEpsilon || std::abs(blocked.height) > kStateEpsilon;
}

bool ContactAlignmentDrag::recovering() const {
  return std::hypot(recovery.width, recovery.height) > kStateEpsilon;
}

std::vector<Frame> ContactAlignmentDrag::move(const Frames& moving, Size delta, const Frames& fixed,
                                              const ContactAlignmentOptions& options,
                                              std::optional<Point> pointer, int64_t grabbedMember) {
  if (moving.empty() || !std::isfinite(delta.width) || !std::isfinite(delta.height)) return moving;

  grabbed_ = std::clamp<int64_t>(grabbedMember, 0, static_cast<int64_t>(moving.size()) - 1);
  const Frame& grabbedFrame = moving[grabbed_];
  const Point previous = pointer_.value_or(Point{grabbedFrame.midX(), grabbedFrame.midY()});
  const bool usable = pointer && std::isfinite(pointer->x) && std::isfinite(pointer->y);
  pointer_ = usable ? *pointer : plus(previous, delta);
  gain_ = std::isnan(options.gain) ? 1.0 : std::clamp(options.gain, 0.0, 1.0);
  effectiveGain = 1;
  edgeFollowing = false;
  releaseUnblocked(moving, fixed, std::nullopt);

  const Size remaining{payBack(blocked.width, delta.width), payBack(blocked.height, delta.height)};
  const Point from{pointer_->x - remaining.width, pointer_->y - remaining.height};
  releaseUnblocked(moving, fixed, from);

  Frames result = route(moving, remaining, from, fixed, 0);
  const Size correction = CollisionResolver::correction(result, fixed);
  result = shifted(result, correction);
  add(blocked, scaled(correction, -1));

  const Size moved = displacement(moving[0], result[0]);
  add(offset, {delta.width - moved.width, delta.height - moved.height});
  releaseUnblocked(result, fixed, std::nullopt);
  return result;
}

// Moves `frames` by `delta`, which the pointer makes starting at `from`.
std::vector<Frame> ContactAlignmentDrag::route(const Frames& frames, Size delta, Point from,
                                               const Frames& fixed, int depth) {
  // Engaged contacts are faces the movement does not leave; pressing ones are
  // engaged faces it pushes into.
  std::optional<Contact> engaged;
  std::optional<Contact> pressing;
  bool pressesX = false;
  bool pressesY = false;
  for (const Contact& contact : contacts(frames, fixed)) {
    const double normal = contact.face.horizontalNormal ? delta.width : delta.height;
    if (!(contact.face.positive ? normal <= 0 : normal >= 0)) continue;
    if (!engaged) engaged = contact;
    if (normal == 0) continue;
    if (!pressing) pressing = contact;
    (contact.face.horizontalNormal ? pressesX : pressesY) = true;
  }

  if (pressesX && pressesY) {  // an inner corner refuses everything
    add(blocked, delta);
    return frames;
  }
  if (pressing) return slide(frames, delta, from, fixed, *pressing, depth);
  if (engaged) return slide(frames, delta, from, fixed, *engaged, depth);

  const std::optional<Hit> first = hit(frames, fixed, delta);
  if (!first) return shifted(frames, delta);
  const Size approach = scaled(delta, first->time);
  return slide(shifted(frames, approach), scaled(delta, 1 - first->time), plus(from, approach),
               fixed, first->contact, depth);
}

// Moves `frames` along the face of `contact` by the part of `delta` parallel
// to it (through the gain law), until the member leaves the target's edge or
// hits something; the normal part is refused into `blocked`, and what the
// slide did not consume is routed again from where it stopped.
std::vector<Frame> ContactAlignmentDrag::slide(const Frames& frames, Size delta, Point from,
                                               const Frames& fixed, const Contact& contact,
                                               int depth) {
  const bool alongY = contact.face.horizontalNormal;
  const Frame& member = frames[contact.member];
  const Frame& target = fixed[contact.target];
  const Frame& grabbedFrame = frames[grabbed_];
  const double along = alongY ? delta.height : delta.width;
  const GainLaw law{alongY ? from.y : from.x, alongY ? grabbedFrame.y : grabbedFrame.x,
                    alongY ? grabbedFrame.maxY() : grabbedFrame.maxX(), gain_};
  const auto axisStep = [&](double amount) { return alongY ? Size{0, amount} : Size{amount, 0}; };

  // Room: how far the member may slide before it no longer shares the edge.
  const double room = along >= 0 ? (alongY ? target.maxY() - member.y : target.maxX() - member.x)
                                 : (alongY ? member.maxY() - target.y : member.maxX() - target.x);
  double share = 1;  // fraction of `delta` this slide consumes
  if (along != 0 && std::abs(law(along)) > room) {
    share = bisect([&](double mid) { return std::abs(law(along * mid)) < room; });
  }
  const double trial = law(along * share);
  const std::optional<Hit> stop = hit(frames, fixed, axisStep(trial));
  if (stop) {
    const double reach = std::abs(trial) * stop->time;
    share = std::min(share, bisect([&](double mid) { return std::abs(law(along * mid)) < reach; }));
  }

  const double step = law(along * share);
  Frames moved = shifted(frames, axisStep(step));
  if (alongY) {
    blocked.width += delta.width * share;
  } else {
    blocked.height += delta.height * share;
  }
  if (along != 0) {
    const double reached = law.pointer + along * share;
    edgeFollowing = along > 0 ? reached >= law.max + step - kStateEpsilon
                              : reached <= law.min + step + kStateEpsilon;
    effectiveGain = edgeFollowing ? 1 : gain_;
  }
  if (share == 1) return moved;

  const Size rest = scaled(delta, 1 - share);
  if (stop && share < kStalled) {
    add(blocked, rest);
    return moved;
  }
  if (depth + 1 > kDeepestSlide) return moved;  // the rest is dropped
  const Point next = plus(from, scaled(delta, share));
  releaseUnblocked(moved, fixed, next);
  return route(moved, rest, next, fixed, depth + 1);
}

// Clears each blocked axis that no current contact still holds, and starts a
// recovery toward the pointer (given, else the stored one) when one was cleared.
void ContactAlignmentDrag::releaseUnblocked(const Frames& frames, const Frames& fixed,
                                            std::optional<Point> pointer) {
  const std::optional<Point> at = pointer ? pointer : pointer_;
  const std::vector<Contact> found = contacts(frames, fixed);
  const auto held = [&](bool horizontalNormal, double amount) {
    return std::any_of(found.begin(), found.end(), [&](const Contact& c) {
      return c.face.horizontalNormal == horizontalNormal &&
             (c.face.positive ? amount < 0 : amount > 0);
    });
  };
  bool released = false;
  if (blocked.width != 0 && !held(true, blocked.width)) {
    blocked.width = 0;
    released = true;
  }
  if (blocked.height != 0 && !held(false, blocked.height)) {
    blocked.height = 0;
    released = true;
  }
  if (released && at) {
    recovery = towards(*at, frames[grabbed_]);
    ++recoveryGeneration;
  }
}

std::vector<Frame> ContactAlignmentDrag::advanceRecovery(const Frames& frames, double fraction,
                                                         const Frames& fixed) {
  if (!recovering() || frames.empty()) return frames;

  const double share = fraction > 0 ? std::min(fraction, 1.0) : 0.0;  // NaN moves nothing
  const Size step = scaled(recovery, share);
  Size left = displacement(frames[0], frames[0].offset(step.width, step.height));
  Frames current = frames;
  for (int pass = 0; pass < kRecoveryPasses; ++pass) {
    const std::optional<Hit> stop = hit(current, fixed, left);
    if (!stop) {
      current = shifted(current, left);
      break;
    }
    // Stopped by a contact: keep only the part of the rest along its face.
    current = shifted(current, scaled(left, stop->time));
    const double rest = 1 - stop->time;
    left = stop->contact.face.horizontalNormal ? Size{0, rest * left.height}
                                               : Size{rest * left.width, 0};
    if (left == Size{}) break;
  }
  current = shifted(current, CollisionResolver::correction(current, fixed));

  const Size moved = displacement(frames[0], current[0]);
  settleAxis(recovery.width, blocked.width, moved.width, step.width);
  settleAxis(recovery.height, blocked.height, moved.height, step.height);
  add(offset, scaled(moved, -1));
  return current;
}

}  // namespace tw
