#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/date.hpp"
#include "connection_menu/display_connection_activity.hpp"
#include "model/frame.hpp"
#include "model/screen.hpp"

namespace tw {

// The canvas's view state for connection requests: which Macs have tiles on
// the canvas and under which name, and a timed fade of every tile of the Mac
// that a request disconnects. A request whose title names exactly one Mac
// starts the fade, the request's end settles it, and it is forgotten when it
// expires. A plain value: the canvas copies it, changes the copy and stores
// it back within one main-thread step. It holds no timer; the canvas waits
// for `nextExpiry` itself.
struct CanvasConnectionFeedback {
  using Request = DisplayConnectionActivity::Request;

  // One tile as the canvas lays it out.
  struct Placement {
    Screen screen;
    Frame rect;    // in canvas coordinates
    double scale;  // canvas points per display point

    friend bool operator==(const Placement&, const Placement&) = default;
  };

  // The fade of one Mac's tiles.
  struct Effect {
    bool connecting = false;
    Date started;
    // When the effect began, if the Mac had a tile on the canvas then.
    std::optional<Date> appeared;
    std::optional<std::string> requestID;
    // When the request ended; absent while it runs.
    std::optional<Date> settled;
    // The tiles' opacity at the settle; 1.0 until then.
    double settledOpacity = 1.0;

    // Unsettled, a disconnecting effect fades the tiles from 1.0 to 0.35
    // over `fadeDuration`; settled, they return from where they were to 1.0.
    double opacity(Date now, bool reducedMotion) const;
    // Settles the effect at `now`, once: a settled effect keeps its first settle.
    void finish(Date now, bool reducedMotion);
    // The 13 moments, `fadeDuration` / 12 apart from the settle (or the
    // start), at which an animating tile is redrawn.
    std::vector<Date> samples() const;
    // The settle plus `fadeDuration`, or the start plus `maximumWait`.
    Date expiry() const;

    friend bool operator==(const Effect&, const Effect&) = default;
  };

  // The fade time of a connection request on the canvas, in seconds.
  static const double fadeDuration;
  // The longest life of an unsettled effect and the greatest age of a
  // request that may still start one, in seconds.
  static constexpr double maximumWait = 30;

  std::vector<Placement> live;
  std::map<std::string, Effect> effects;  // by the Mac's key (`Screen::device`)
  // The normalized name of every Mac that had a tile since the value was
  // made; added and updated, never removed.
  std::map<std::string, std::string> names;
  bool initialized = false;

  CanvasConnectionFeedback() = default;
  // Takes tiles and effects as they are; no names, not yet synchronized.
  CanvasConnectionFeedback(std::vector<Placement> live, std::map<std::string, Effect> effects)
      : live(std::move(live)), effects(std::move(effects)) {}

  // Takes the canvas's current tiles. A Mac whose last tile left the canvas
  // loses its effect (not on the first call). `waiting` and `reducedMotion`
  // do not change the result.
  void synchronize(const std::vector<Placement>& placements, bool waiting, bool reducedMotion, Date now);
  // May start an effect for a new request: one that disconnects the one Mac
  // its title names, made less than `maximumWait` ago. A connecting request
  // for that Mac ends its effect instead.
  void requested(const Request& request, Date now);
  // Settles the effects of the request `id`, which ended.
  void cancel(const std::string& id, bool reducedMotion, Date now);
  // Drops the effects whose expiry is not later than `now`.
  void expire(Date now);
  // The earliest expiry of all effects; none without effects.
  std::optional<Date> nextExpiry() const;

  // The smoothstep curve over `x` clamped to 0...1 (nothing defined: 0).
  static double ease(double x);

  friend bool operator==(const CanvasConnectionFeedback&, const CanvasConnectionFeedback&) = default;
};

}  // namespace tw
