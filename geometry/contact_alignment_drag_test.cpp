#include "geometry/contact_alignment_drag.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace tw {
namespace {

using Face = ContactAlignmentDrag::Face;
using Frames = std::vector<Frame>;

TEST(ContactAlignmentDragTest, FacesNeedTouchingEdgesThatShareLength) {
  const Frame fixed{0, 0, 100, 100};
  struct Case {
    const char* what;
    Frame moving;
    std::vector<Face> expected;
  };
  const Case cases[] = {
      {"left on right", {100, 0, 100, 100}, {{true, true}}},
      {"right on left", {-100, 50, 100, 100}, {{true, false}}},
      {"top on bottom", {30, 100, 100, 100}, {{false, true}}},
      {"bottom on top", {-30, -100, 100, 100}, {{false, false}}},
      {"a gap within the tolerance", {100.00000005, 0, 100, 100}, {{true, true}}},
      {"a gap beyond the tolerance", {100.0000002, 0, 100, 100}, {}},
      {"corner only", {100, 100, 100, 100}, {}},
      {"sharing 5e-8 along the edge", {100, 99.99999995, 100, 100}, {}},
      {"overlapping", {50, 50, 100, 100}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ContactAlignmentDrag::faces(c.moving, fixed), c.expected) << c.what;
  }
}

// One call on the drag state: a pointer movement or a recovery step.
struct Step {
  bool recover = false;
  Size delta;
  std::optional<Point> pointer;
  int64_t grabbed = 0;
  double fraction = 0;
};

Step drag(double dx, double dy, std::optional<Point> pointer = std::nullopt, int64_t grabbed = 0) {
  return {false, {dx, dy}, pointer, grabbed, 0};
}
Step recover(double fraction) { return {true, {}, std::nullopt, 0, fraction}; }

struct Outcome {
  Frames frames;
  Size blocked;
  Size offset;
  Size recovery;
  int64_t recoveryGeneration = 0;
  std::optional<double> effectiveGain;  // checked when given
  std::optional<bool> edgeFollowing;
};

struct Script {
  const char* what;
  Frames moving;
  Frames fixed;
  std::vector<Step> steps;
  Outcome expected;
  ContactAlignmentDrag start = {};
  double gain = 0.6;
};

bool close(double a, double b) { return std::abs(a - b) <= 1e-9 + 1e-12 * std::abs(b); }

std::string describe(const Frames& frames, const ContactAlignmentDrag& d) {
  std::ostringstream out;
  out.precision(17);
  for (const Frame& f : frames) {
    out << "(" << f.x << "," << f.y << "," << f.width << "," << f.height << ") ";
  }
  out << "blocked (" << d.blocked.width << "," << d.blocked.height << ") offset (" << d.offset.width
      << "," << d.offset.height << ") recovery (" << d.recovery.width << "," << d.recovery.height
      << ") generation " << d.recoveryGeneration << " gain " << d.effectiveGain << " edge "
      << d.edgeFollowing;
  return out.str();
}

void expectOutcome(const Script& s, const Frames& frames, const ContactAlignmentDrag& d) {
  const Outcome& e = s.expected;
  bool same = frames.size() == e.frames.size();
  for (size_t i = 0; same && i < frames.size(); ++i) {
    same = close(frames[i].x, e.frames[i].x) && close(frames[i].y, e.frames[i].y) &&
           frames[i].width == e.frames[i].width && frames[i].height == e.frames[i].height;
  }
  const std::pair<Size, Size> sizes[] = {
      {d.blocked, e.blocked}, {d.offset, e.offset}, {d.recovery, e.recovery}};
  for (const auto& [got, want] : sizes) {
    same = same && close(got.width, want.width) && close(got.height, want.height);
  }
  same = same && d.recoveryGeneration == e.recoveryGeneration;
  same = same && (!e.effectiveGain || close(d.effectiveGain, *e.effectiveGain));
  same = same && (!e.edgeFollowing || d.edgeFollowing == *e.edgeFollowing);
  EXPECT_TRUE(same) << s.what << "\n  got      " << describe(frames, d);
  EXPECT_EQ(d.waiting(), e.blocked != Size{}) << s.what;
  EXPECT_EQ(d.recovering(), e.recovery != Size{}) << s.what;
}

// A wall of `count` fixed frames, 10 points tall each, right of x = 100.
Frames wall(int count) {
  Frames pieces;
  for (int i = 0; i < count; ++i) pieces.push_back({100, 10.0 * i, 100, 10});
  return pieces;
}

TEST(ContactAlignmentDragTest, ScriptedDrags) {
  const Frame square{0, 0, 100, 100};
  const Frame rightWall{100, -500, 100, 1100};
  const Frame rightNeighbour{100, 0, 100, 100};
  // The bisection script's first slide stops at 3e6 times the bisection's upper
  // end after 48 rounds, then presses into a corner; 47 or 49 rounds would stop
  // 1e-8 or 5e-9 away.
  const double bisected = 3e6 * (std::ceil(10 / 3e6 * 0x1p48) / 0x1p48);

  const Script scripts[] = {
      {"straight into a neighbour stops flush",
       {square}, {{150, 0, 100, 100}}, {drag(80, 0)},
       {{{50, 0, 100, 100}}, {30, 0}, {30, 0}}},
      {"dragging back less than the block only pays it off",
       {square}, {{150, 0, 100, 100}}, {drag(80, 0), drag(-10, 0)},
       {{{50, 0, 100, 100}}, {20, 0}, {20, 0}}},
      {"dragging back past the block moves by the surplus",
       {square}, {{150, 0, 100, 100}}, {drag(80, 0), drag(-10, 0), drag(-30, 0)},
       {{{40, 0, 100, 100}}, {0, 0}, {0, 0}}},
      {"a non-finite delta changes nothing",
       {square}, {{150, 0, 100, 100}}, {drag(80, 0), drag(NAN, 0), drag(0, INFINITY)},
       {{{50, 0, 100, 100}}, {30, 0}, {30, 0}}},
      {"diagonal against a side slides at the gain",
       {square}, {rightWall}, {drag(10, 10)},
       {{{0, 6, 100, 100}}, {10, 0}, {10, 4}, {}, 0, 0.6, false}},
      {"once the pointer would leave the screen its edge follows at full speed",
       {square}, {rightWall}, {drag(10, 10), drag(10, 150)},
       {{{0, 110, 100, 100}}, {20, 0}, {20, 50}, {}, 0, 1.0, true}},
      {"movement along a face without pressing it still slides at the gain",
       {square}, {rightWall}, {drag(0, 10)},
       {{{0, 6, 100, 100}}, {0, 0}, {0, 4}, {}, 0, 0.6, false}},
      {"a diagonal move that meets a side on the way slides for the rest",
       {square}, {{150, -500, 100, 1100}}, {drag(100, 100)},
       {{{50, 80, 100, 100}}, {50, 0}, {50, 20}, {}, 0, 0.6, false}},
      {"an inner corner refuses the whole delta",
       {square}, {rightNeighbour, {0, 100, 100, 100}}, {drag(10, 10)},
       {{square}, {10, 10}, {10, 10}}},
      {"a slide past the neighbour's end releases the block and moves on freely",
       {square}, {rightNeighbour}, {drag(10, 250)},
       {{{4, 200, 100, 100}}, {0, 0}, {6, 50}, {6, 50}, 1}},
      {"losing the face that held a blocked axis starts a recovery",
       {square}, {rightNeighbour}, {drag(30, 0), drag(0, 150)},
       {{{0, 100, 100, 100}}, {0, 0}, {30, 50}, {30, 50}, 1}},
      {"the recovery brings the screen back under the pointer",
       {square}, {rightNeighbour}, {drag(30, 0), drag(0, 150), recover(1)},
       {{{30, 150, 100, 100}}, {0, 0}, {0, 0}, {0, 0}, 1}},
      {"an axis is released even while the other stays blocked",
       {square}, {{-500, 100, 1100, 100}}, {drag(0, 0, Point{70, 50})},
       {{square}, {0, 10}, {10, 10}, {20, 0}, 1},
       ContactAlignmentDrag({10, 10}, {10, 10}, {0, 0}, 0, 1, false)},
      {"a recovery step stopped on one axis turns that axis back into blocked",
       {square}, {rightNeighbour}, {recover(0.5)},
       {{{0, 25, 100, 100}}, {50, 0}, {50, 25}, {0, 25}, 1},
       ContactAlignmentDrag({50, 50}, {0, 0}, {50, 50}, 1, 1, false)},
      {"recovery fractions above 1 act as 1, below 0 as 0",
       {square}, {}, {recover(-2), recover(NAN), recover(7)},
       {{{30, -40, 100, 100}}, {0, 0}, {0, 0}, {0, 0}, 1},
       ContactAlignmentDrag({30, -40}, {0, 0}, {30, -40}, 1, 1, false)},
      {"recovery steps cover a share of what is left",
       {square}, {}, {recover(0.5), recover(0.5)},
       {{{30, 0, 100, 100}}, {0, 0}, {10, 0}, {10, 0}, 1},
       ContactAlignmentDrag({40, 0}, {0, 0}, {40, 0}, 1, 1, false)},
      {"a move that starts overlapping is pushed out and the push counts as blocked",
       {{90, 0, 100, 100}}, {square}, {drag(0, 0)},
       {{{100, 0, 100, 100}}, {-10, 0}, {-10, 0}}},
      {"a slide stopped at once by a frame too narrow to touch refuses the rest",
       {square}, {{100, -500, 100, 600}, {99.99999995, 100, 100, 100}}, {drag(10, 10)},
       {{square}, {10, 0}, {10, 10}, {10, 10}, 1}},
      {"grabbedMember -3 grabs the first frame",
       {square, {0, 200, 100, 20}}, {rightWall}, {drag(10, 60, std::nullopt, -3)},
       {{{0, 36, 100, 100}, {0, 236, 100, 20}}, {10, 0}, {10, 24}, {}, 0, 0.6, false}},
      {"grabbedMember beyond the list grabs the last frame",
       {square, {0, 200, 100, 20}}, {rightWall}, {drag(10, 60, std::nullopt, 5)},
       {{{0, 50, 100, 100}, {0, 250, 100, 20}}, {10, 0}, {10, 10}, {}, 0, 1.0, true}},
      {"a given pointer sets where the step starts",
       {square}, {rightWall}, {drag(10, 60, Point{60, 160})},
       {{{0, 60, 100, 100}}, {10, 0}, {10, 0}, {}, 0, 1.0, true}},
      {"a pointer with a NaN coordinate counts as the previous one plus the delta",
       {square}, {rightWall}, {drag(10, 60, Point{NAN, 500})},
       {{{0, 36, 100, 100}}, {10, 0}, {10, 24}, {}, 0, 0.6, false}},
      {"without fixed frames the group follows the whole delta",
       {{0, 0, 10, 10}, {20, 0, 10, 10}}, {}, {drag(37.5, -12), drag(-0.5, 2)},
       {{{37, -10, 10, 10}, {57, -10, 10, 10}}, {0, 0}, {0, 0}}},
      {"slides recurse at most twelve levels and drop the rest",
       {square}, wall(200), {drag(1, 1000)},
       {{{0, 120, 100, 100}}, {0.12, 0}, {1, 880}}, {}, 1.0},
      {"a slide bisects exactly 48 rounds",
       {square}, {{100, 0, 100, 10}, {100, 10, 100, 200}, {0, 110, 100, 100}}, {drag(1, 3e6)},
       {{{0, bisected, 100, 100}}, {1, 3e6 - bisected}, {1, 3e6 - bisected}}, {}, 1.0},
  };

  for (const Script& s : scripts) {
    ContactAlignmentDrag state = s.start;
    const ContactAlignmentOptions options{.gain = s.gain};
    Frames frames = s.moving;
    for (const Step& step : s.steps) {
      frames = step.recover
                   ? state.advanceRecovery(frames, step.fraction, s.fixed)
                   : state.move(frames, step.delta, s.fixed, options, step.pointer, step.grabbed);
    }
    expectOutcome(s, frames, state);
  }
}

TEST(ContactAlignmentDragTest, RefusedInputLeavesTheWholeStateAlone) {
  const Frames fixed{{150, 0, 100, 100}};
  ContactAlignmentDrag state;
  const Frames frames = state.move({{0, 0, 100, 100}}, {80, 0}, fixed, {});
  const ContactAlignmentDrag before = state;
  EXPECT_EQ(state.move(frames, {NAN, 1}, fixed, {}, Point{1, 1}, 0), frames);
  EXPECT_EQ(state.move({}, {1, 1}, fixed, {}, Point{1, 1}, 0), Frames{});
  EXPECT_EQ(state.advanceRecovery(frames, 1, fixed), frames);
  EXPECT_EQ(state, before);
  state.reset();
  EXPECT_EQ(state, ContactAlignmentDrag());
}

}  // namespace
}  // namespace tw
