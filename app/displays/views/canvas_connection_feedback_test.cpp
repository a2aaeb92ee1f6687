#include "app/displays/views/canvas_connection_feedback.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

using Feedback = CanvasConnectionFeedback;
using Effect = Feedback::Effect;
using Request = Feedback::Request;

const Date kStart{800'000'000};

Date at(double seconds) { return {kStart.secondsSinceReference + seconds}; }

Feedback::Placement tile(const std::string& mac, const std::string& macName, const std::string& uuid = "D1") {
  Screen screen;
  screen.device = mac;
  screen.uuid = uuid;
  screen.macName = macName;
  return {screen, {0, 0, 160, 100}, 0.1};
}

Request request(const std::string& title, bool connecting = false, double startedAt = 0, const std::string& id = "R1") {
  return {id, title, connecting, at(startedAt)};
}

Effect unsettled(bool connecting = false) {
  Effect effect;
  effect.connecting = connecting;
  effect.started = kStart;
  effect.appeared = kStart;
  effect.requestID = "R1";
  return effect;
}

TEST(CanvasConnectionFeedbackEase, IsSmoothstepOverTheClampedValue) {
  const struct {
    double x;
    double eased;
  } cases[] = {{-1, 0}, {0, 0}, {0.25, 0.15625}, {0.5, 0.5}, {1, 1}, {3, 1}, {std::nan(""), 0}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(Feedback::ease(c.x), c.eased) << c.x;
}

TEST(CanvasConnectionFeedbackEffect, FadesOutWhileUnsettledAndBackOnceSettled) {
  EXPECT_DOUBLE_EQ(Feedback::fadeDuration, 0.6);
  const Effect disconnecting = unsettled();
  const struct {
    double after;
    double opacity;
  } fading[] = {{-1, 1.0}, {0, 1.0}, {0.3, 0.675}, {0.6, 0.35}, {5, 0.35}};
  for (const auto& c : fading) {
    EXPECT_NEAR(disconnecting.opacity(at(c.after), false), c.opacity, 1e-6) << c.after;
    EXPECT_DOUBLE_EQ(disconnecting.opacity(at(c.after), true), 0.45);
  }
  EXPECT_DOUBLE_EQ(unsettled(true).opacity(at(0.3), false), 1.0);
  EXPECT_DOUBLE_EQ(unsettled(true).opacity(at(0.3), true), 0.72);

  // Without `appeared` the fade runs from the start.
  Effect unseen = unsettled();
  unseen.appeared.reset();
  unseen.started = at(1);
  EXPECT_NEAR(unseen.opacity(at(1.3), false), 0.675, 1e-6);

  Effect settled = unsettled();
  settled.finish(at(0.6), false);
  ASSERT_EQ(settled.settled, at(0.6));
  EXPECT_NEAR(settled.settledOpacity, 0.35, 1e-6);
  const struct {
    double after;
    double opacity;
  } returning[] = {{0, 0.35}, {0.3, 0.675}, {0.6, 1.0}, {2, 1.0}};
  for (const auto& c : returning) {
    EXPECT_NEAR(settled.opacity(at(0.6 + c.after), false), c.opacity, 1e-6) << c.after;
    EXPECT_DOUBLE_EQ(settled.opacity(at(0.6 + c.after), true), 1.0);
  }
}

TEST(CanvasConnectionFeedbackEffect, SettlesOnceWithTheOpacityOfThatMoment) {
  Effect effect = unsettled();
  effect.finish(at(0.3), true);
  const Effect first = effect;
  EXPECT_DOUBLE_EQ(first.settledOpacity, 0.45);
  effect.finish(at(0.5), false);
  EXPECT_EQ(effect, first);
}

TEST(CanvasConnectionFeedbackEffect, SamplesAndExpiryFollowTheStartOrTheSettle) {
  Effect effect = unsettled();
  for (int round = 0; round < 2; ++round) {
    const Date base = effect.settled.value_or(effect.started);
    const auto samples = effect.samples();
    ASSERT_EQ(samples.size(), 13u);
    EXPECT_EQ(samples.front(), base);
    for (size_t i = 1; i < samples.size(); ++i) {
      EXPECT_NEAR(samples[i].secondsSinceReference - samples[i - 1].secondsSinceReference, 0.05, 1e-6);
    }
    EXPECT_NEAR(samples.back().secondsSinceReference - base.secondsSinceReference, 0.6, 1e-6);
    effect.finish(at(2), false);
  }
  EXPECT_EQ(unsettled().expiry(), at(30));
  EXPECT_EQ(effect.expiry(), at(2.6));
}

TEST(CanvasConnectionFeedback, AnEffectExpiresAtItsExpiryExactly) {
  Feedback feedback({}, {{"mac-a", unsettled()}});
  Effect settled = unsettled();
  settled.finish(at(1), false);
  feedback.effects["mac-b"] = settled;
  EXPECT_EQ(feedback.nextExpiry(), at(1.6));

  feedback.expire(at(1.5));
  EXPECT_EQ(feedback.effects.size(), 2u);
  feedback.expire(at(1.6));
  EXPECT_EQ(feedback.effects.count("mac-b"), 0u);
  EXPECT_EQ(feedback.nextExpiry(), at(30));
  feedback.expire(at(30));
  EXPECT_TRUE(feedback.effects.empty());
  EXPECT_FALSE(feedback.nextExpiry());
  EXPECT_FALSE(Feedback().nextExpiry());
}

TEST(CanvasConnectionFeedback, ARequestFadesTheOneMacItsTitleNames) {
  Feedback feedback;
  feedback.synchronize({tile("mac-a", "Studio Mac"), tile("mac-b", "Studio  Air")}, false, false, kStart);
  const struct {
    const char* title;
    double age;
    const char* faded;  // nullptr: no effect
  } cases[] = {
      {"  Studio  Mac ", 0, "mac-a"},
      {"Studio\nAir", 29.9, "mac-b"},
      {"studio mac", 0, nullptr},
      {"Studio Mac", 30, nullptr},
      {"Studio Mac", 45, nullptr},
      {"Other", 0, nullptr},
  };
  for (const auto& c : cases) {
    Feedback copy = feedback;
    copy.requested(request(c.title, false, 0), at(c.age));
    if (!c.faded) {
      EXPECT_TRUE(copy.effects.empty()) << c.title << " " << c.age;
      continue;
    }
    ASSERT_EQ(copy.effects.size(), 1u) << c.title;
    const Effect& effect = copy.effects.at(c.faded);
    EXPECT_FALSE(effect.connecting);
    EXPECT_EQ(effect.started, at(c.age));
    EXPECT_EQ(effect.appeared, at(c.age));
    EXPECT_EQ(effect.requestID, "R1");
    EXPECT_FALSE(effect.settled);
    EXPECT_DOUBLE_EQ(effect.settledOpacity, 1.0);
  }
}

TEST(CanvasConnectionFeedback, NamesSharedByTwoMacsOrConnectingRequestsStartNothing) {
  Feedback twins;
  twins.synchronize({tile("mac-a", "Mac"), tile("mac-b", "Mac ")}, false, false, kStart);
  twins.requested(request("Mac"), kStart);
  EXPECT_TRUE(twins.effects.empty());

  Feedback feedback;
  feedback.synchronize({tile("mac-a", "Studio Mac")}, false, false, kStart);
  feedback.requested(request("Studio Mac", false, 0, "R1"), kStart);
  ASSERT_EQ(feedback.effects.size(), 1u);
  feedback.requested(request("Studio Mac", true, 0, "R2"), at(1));
  EXPECT_TRUE(feedback.effects.empty());
  feedback.requested(request("Studio Mac", true, 0, "R3"), at(1));
  EXPECT_TRUE(feedback.effects.empty());
}

TEST(CanvasConnectionFeedback, AMacKnownByNameButWithoutTilesFadesWithoutAppearing) {
  Feedback feedback;
  feedback.synchronize({tile("mac-a", "Studio Mac"), tile("mac-b", "Air")}, false, false, kStart);
  feedback.synchronize({tile("mac-b", "Air")}, false, false, at(1));
  EXPECT_EQ(feedback.names.at("mac-a"), "Studio Mac");
  feedback.requested(request("Studio Mac", false, 1), at(2));
  ASSERT_EQ(feedback.effects.count("mac-a"), 1u);
  EXPECT_FALSE(feedback.effects.at("mac-a").appeared);
  EXPECT_EQ(feedback.effects.at("mac-a").started, at(2));
}

TEST(CanvasConnectionFeedback, SynchronizeForgetsTheEffectsOfMacsThatLeftTheCanvas) {
  // The first call removes nothing, even with no tiles at all.
  Feedback feedback({}, {{"mac-a", unsettled()}});
  feedback.synchronize({}, true, false, at(1));
  EXPECT_TRUE(feedback.initialized);
  EXPECT_EQ(feedback.effects.size(), 1u);

  feedback.synchronize({tile("mac-a", "A", "D1"), tile("mac-a", "A  2", "D2"), tile("mac-b", "B")}, false, false,
                       at(2));
  // A later tile of the same Mac names it.
  EXPECT_EQ(feedback.names.at("mac-a"), "A 2");
  feedback.effects["mac-b"] = unsettled();

  // One tile of mac-a stays: its effect stays; mac-b's last tile left.
  feedback.synchronize({tile("mac-a", "A", "D2")}, false, true, at(3));
  EXPECT_EQ(feedback.effects.count("mac-a"), 1u);
  EXPECT_EQ(feedback.effects.count("mac-b"), 0u);
  EXPECT_EQ(feedback.names.at("mac-b"), "B");
  ASSERT_EQ(feedback.live.size(), 1u);

  // Synchronizing also expires.
  feedback.synchronize(feedback.live, false, false, at(30));
  EXPECT_TRUE(feedback.effects.empty());
}

TEST(CanvasConnectionFeedback, CancelSettlesOnlyTheEffectsOfThatRequest) {
  Feedback feedback;
  feedback.synchronize({tile("mac-a", "A"), tile("mac-b", "B")}, false, false, kStart);
  feedback.requested(request("A", false, 0, "R1"), kStart);
  feedback.requested(request("B", false, 0, "R2"), kStart);
  feedback.cancel("R1", false, at(0.3));
  EXPECT_EQ(feedback.effects.at("mac-a").settled, at(0.3));
  EXPECT_NEAR(feedback.effects.at("mac-a").settledOpacity, 0.675, 1e-6);
  EXPECT_FALSE(feedback.effects.at("mac-b").settled);

  feedback.cancel("R1", false, at(0.5));
  EXPECT_EQ(feedback.effects.at("mac-a").settled, at(0.3));
  feedback.cancel("unknown", false, at(0.5));
  EXPECT_FALSE(feedback.effects.at("mac-b").settled);
  EXPECT_EQ(feedback.nextExpiry(), at(0.9));
}

}  // namespace
}  // namespace tw
