#include "controller/editor/slider_motion.hpp"

#include <algorithm>
#include <cmath>

#include "base/rounding.hpp"

namespace tw {
namespace {

constexpr double kEpsilon = SliderMotion::epsilon;

bool near(double a, double b) { return std::abs(a - b) < kEpsilon; }

// `value` limited to the stretch between `a` and `b`, in either order.
double clampBetween(double value, double a, double b) { return std::clamp(value, std::min(a, b), std::max(a, b)); }

}  // namespace

SliderMotion::SliderMotion(int stops, double initial) : count(std::max(stops, 1)) {
  selected = std::isfinite(initial) ? clampToStops(roundHalfAwayFromZero(initial)) : 0;
  driver = selected;
}

double SliderMotion::clampToStops(double value) const { return std::clamp(value, 0.0, lastStop()); }

double SliderMotion::nextStop(double from, double direction) const {
  const double next = direction > 0 ? std::floor(from + kEpsilon) + 1 : std::ceil(from - kEpsilon) - 1;
  return clampToStops(next);
}

double SliderMotion::position(double now) const {
  double value = driver;
  if (animation && configuration.duration > 0) {
    const double p = (now - animation->start) / configuration.duration;
    value = driver + animation->offset * (1 - progress(p, configuration.spring));
  }
  return clampToStops(value);
}

bool SliderMotion::isAnimating(double now) const {
  return animation && now < animation->start + configuration.duration;
}

void SliderMotion::animate(double offset, double now, bool reducedMotion) {
  if (!reducedMotion && configuration.duration > 0 && std::abs(offset) > kEpsilon) {
    animation = Animation{offset, now};
  } else {
    animation.reset();
  }
}

void SliderMotion::easeFrom(double shown, double now, bool reducedMotion) { animate(shown - driver, now, reducedMotion); }

void SliderMotion::select(double index, double now, bool reducedMotion) {
  if (!std::isfinite(index)) return;
  const double shown = position(now);
  selected = driver = clampToStops(roundHalfAwayFromZero(index));
  easeFrom(shown, now, reducedMotion);
}

void SliderMotion::begin(double pointer, double now, bool fromTap) {
  if (!std::isfinite(pointer)) return;
  const double shown = position(now);
  if (!fromTap) {
    // Catch the knob where it is shown; after a tap the tap's easing runs on.
    driver = shown;
    animation.reset();
  }
  drag = Drag{pointer, pointer - driver, 0, Phase::armed, driver, pointer, driver, pointer, fromTap};
}

void SliderMotion::move(double pointer, double now, bool reducedMotion) {
  if (!drag || !std::isfinite(pointer) || near(pointer, drag->last)) return;
  Drag d = *drag;
  const double F = pointer > d.last ? 1.0 : -1.0;
  const double shown = position(now);
  double G = shown - driver;  // the easing offset still on screen
  const auto behind = [&](double mark) { return F * (pointer - mark) < -kEpsilon; };
  const auto isLast = [&](double stop) { return F > 0 ? stop == lastStop() : stop == 0; };
  const auto gateAfter = [&](double mark, double stop) {
    return F > 0 ? std::max(mark, d.grab + stop) : std::min(mark, d.grab + stop);
  };

  if (F != d.direction) {
    // The first move or a reversal re-targets from the shown position, except
    // that the first move after a tap keeps the tap's easing.
    double base = driver;
    if (!(d.direction == 0 && d.fromTap)) {
      animation.reset();
      G = 0;
      base = shown;
    }
    d.target = nextStop(base, F);
    d.phase = near(d.target, base) ? Phase::edge : Phase::follow;
    d.originX = base;
    d.originPointer = d.last;
    d.direction = F;
    d.fromTap = false;
  }

  bool committed = false;
  bool walkOn = false;
  if (d.phase == Phase::edge) {
    driver = d.target;
  } else if (d.phase == Phase::wait) {
    driver = d.target;
    if (!behind(d.gate)) {
      const double next = nextStop(d.target, F);
      if (near(next, d.target)) {
        d.phase = Phase::edge;
        driver = next;
      } else {
        d.phase = Phase::follow;
        d.originX = d.target;
        d.originPointer = d.gate;
        d.target = next;
      }
    }
  }
  if (d.phase == Phase::follow || d.phase == Phase::armed) {
    if (near(d.target, d.originX)) {
      d.phase = Phase::edge;
      driver = d.target;
    } else {
      const double T = d.originPointer + configuration.threshold * F * std::abs(d.target - d.originX);
      if (behind(T)) {
        driver = clampBetween(d.originX + configuration.gain * (pointer - d.originPointer), d.originX, d.target);
      } else {
        G += d.originX + configuration.gain * (T - d.originPointer) - d.target;
        selected = driver = d.target;
        d.gate = gateAfter(T, d.target);
        committed = true;
        if (isLast(d.target)) {
          d.phase = Phase::edge;
        } else {
          walkOn = true;
        }
      }
    }
  }

  // A fast pointer may have passed several stops: commit each of them, then
  // settle in whatever phase the pointer's place calls for.
  const int guard = std::max(2 * count + 2, 32);
  for (int step = 0; walkOn && step < guard; ++step) {
    const double s = d.target;
    const double g = d.gate;
    driver = s;
    if (behind(g)) {
      d.phase = Phase::wait;
      break;
    }
    const double next = nextStop(s, F);
    if (near(next, s)) {
      d.phase = Phase::edge;
      driver = d.target = next;
      break;
    }
    const double U = g + configuration.threshold * F * std::abs(next - s);
    d.originX = s;
    d.originPointer = g;
    d.target = next;
    if (behind(U)) {
      d.phase = Phase::follow;
      driver = clampBetween(s + configuration.gain * (pointer - g), s, next);
      break;
    }
    G += s + configuration.gain * (U - g) - next;
    selected = driver = next;
    d.gate = gateAfter(U, next);
    if (isLast(next)) {
      d.phase = Phase::edge;
      break;
    }
  }

  d.last = pointer;
  drag = d;
  if (committed) animate(G, now, reducedMotion);
}

void SliderMotion::end(double now, bool reducedMotion) {
  if (!drag) return;
  const double shown = position(now);
  drag.reset();
  driver = selected;
  easeFrom(shown, now, reducedMotion);
}

double SliderMotion::progress(double p, double spring) {
  const double clamped = std::isnan(p) ? 0.0 : std::clamp(p, 0.0, 1.0);
  const double x = spring * clamped;
  return (1 - (1 + x) * std::exp(-x)) / (1 - (1 + spring) * std::exp(-spring));
}

std::optional<double> SliderMotion::selectionRequest(double request, double current, double maximum) {
  if (!std::isfinite(request) || !std::isfinite(maximum) || maximum < 0) return std::nullopt;
  const double r = std::clamp(roundHalfAwayFromZero(request), 0.0, maximum);
  if (maximum != 0 && r == current) return std::nullopt;
  return r;
}

}  // namespace tw
