#include "connection_menu/display_connection_selection.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tw {
namespace {

constexpr const char* kSection = "Link keyboard and mouse to";

// A menu whose chosen row flips `flipAfter` seconds after a press, read
// through sources numbered by their opening (with `staleFirst`, the source
// that pressed never shows the change); the clock moves only by waits.
struct FakeMenu {
  double clock = 100;
  std::optional<double> flipAfter = 0;
  std::optional<double> pressedAt;
  bool staleFirst = false;
  bool pressAnswer = true;
  int opened = 0;
  std::vector<int> closed;
  std::vector<double> waits;
  int requests = 0;
  int validations = 0;
  std::optional<DisplayConnectionError> failEntries;  // on every read after the first
  std::optional<DisplayConnectionError> failValidationAt;
  int reads = 0;

  bool flipped(int source) const {
    return pressedAt && flipAfter && clock >= *pressedAt + *flipAfter && !(staleFirst && source == 1);
  }
  DisplayConnectionEntry row(int source) const { return {kSection, "Studio Mac", flipped(source), true}; }

  DisplayConnectionSelection::Operations<int> operations() {
    DisplayConnectionSelection::Operations<int> ops;
    ops.open = [this]() -> Expected<int, DisplayConnectionError> { return ++opened; };
    ops.entries = [this](int& source) -> Expected<std::vector<DisplayConnectionEntry>, DisplayConnectionError> {
      if (++reads > 1 && failEntries) return Unexpected{*failEntries};
      return std::vector<DisplayConnectionEntry>{{kSection, "iPad", true, true}, row(source)};
    };
    ops.press = [this](int&, const std::string& key) -> Expected<bool, DisplayConnectionError> {
      EXPECT_EQ(key, std::string(kSection) + "\nStudio Mac");
      if (pressAnswer) pressedAt = clock;
      return pressAnswer;
    };
    ops.close = [this](int& source) { closed.push_back(source); };
    ops.onRequest = [this] { ++requests; };
    ops.validate = [this]() -> Expected<void, DisplayConnectionError> {
      if (failValidationAt && ++validations == 2) return Unexpected{*failValidationAt};
      return {};
    };
    ops.now = [this] { return clock; };
    ops.wait = [this](double seconds) {
      waits.push_back(seconds);
      clock += seconds;
    };
    return ops;
  }
  Expected<bool, DisplayConnectionError> perform(const DisplayConnectionEntry& chosen) {
    return DisplayConnectionSelection::perform(chosen, 8, operations());
  }
};

const DisplayConnectionEntry kChosen{kSection, "Studio  Mac", false, true};

TEST(DisplayConnectionSelection, ConfirmsAPressWithinTheLimitOrInAFreshMenu) {
  FakeMenu quick;
  quick.flipAfter = 1.0;
  EXPECT_EQ(quick.perform(kChosen).value(), true);
  EXPECT_EQ(quick.requests, 1);
  EXPECT_EQ(quick.closed, std::vector<int>{1});

  // The open menu never shows the change; a fresh one does.
  FakeMenu late;
  late.flipAfter = 0.5;
  late.staleFirst = true;
  EXPECT_EQ(late.perform(kChosen).value(), true);
  EXPECT_EQ(late.closed, (std::vector<int>{1, 2}));
  EXPECT_EQ(late.requests, 1);
  for (const double wait : late.waits) EXPECT_LE(wait, 0.15 + 1e-12);
  EXPECT_NEAR(late.clock, 100 + 8, 1e-9);  // waited out the limit, and not past it

  FakeMenu never;
  never.flipAfter = std::nullopt;
  const auto unconfirmed = never.perform(kChosen);
  ASSERT_FALSE(unconfirmed);
  EXPECT_EQ(unconfirmed.error(), DisplayConnectionError::unconfirmed);
  EXPECT_EQ(never.closed, (std::vector<int>{1, 2}));
  EXPECT_LE(never.clock, 100 + 8 + 1e-9);

  // A read that fails while confirming counts as not confirmed.
  FakeMenu failing;
  failing.failEntries = DisplayConnectionError::unavailable;
  const auto lost = failing.perform(kChosen);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error(), DisplayConnectionError::unconfirmed);
}

TEST(DisplayConnectionSelection, EndsEarlyWithoutPressingAndClosesWhatItOpened) {
  for (const auto& stale : {DisplayConnectionEntry{kSection, "Studio Mac", std::nullopt, true},
                            DisplayConnectionEntry{kSection, "Studio Mac", false, false}}) {
    FakeMenu menu;
    const auto result = menu.perform(stale);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), DisplayConnectionError::changed);
    EXPECT_EQ(menu.opened, 0);
  }

  FakeMenu done;  // the row already shows the change
  EXPECT_EQ(done.perform({kSection, "Studio Mac", true, true}).value(), false);
  EXPECT_EQ(done.closed, std::vector<int>{1});
  EXPECT_EQ(done.requests, 0);

  FakeMenu unpressed;
  unpressed.pressAnswer = false;
  EXPECT_EQ(unpressed.perform(kChosen).value(), false);
  EXPECT_EQ(unpressed.closed, std::vector<int>{1});
  EXPECT_EQ(unpressed.requests, 0);

  FakeMenu refused;  // the precondition fails before the press
  refused.failValidationAt = DisplayConnectionError::awdlDisabled;
  const auto result = refused.perform(kChosen);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), DisplayConnectionError::awdlDisabled);
  EXPECT_EQ(refused.closed, std::vector<int>{1});
  EXPECT_FALSE(refused.pressedAt);
}

TEST(DisplayConnectionSelection, FailuresAfterOpeningCloseTheSourceFirst) {
  FakeMenu menu;
  auto ops = menu.operations();
  ops.entries = [](int&) -> Expected<std::vector<DisplayConnectionEntry>, DisplayConnectionError> {
    return Unexpected{DisplayConnectionError::unavailable};
  };
  auto result = DisplayConnectionSelection::perform(kChosen, 8, ops);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), DisplayConnectionError::unavailable);
  EXPECT_EQ(menu.closed, std::vector<int>{1});

  FakeMenu pressing;
  ops = pressing.operations();
  ops.press = [](int&, const std::string&) -> Expected<bool, DisplayConnectionError> {
    return Unexpected{DisplayConnectionError::permission};
  };
  result = DisplayConnectionSelection::perform(kChosen, 8, ops);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), DisplayConnectionError::permission);
  EXPECT_EQ(pressing.closed, std::vector<int>{1});

  FakeMenu ambiguous;
  ops = ambiguous.operations();
  ops.entries = [](int&) -> Expected<std::vector<DisplayConnectionEntry>, DisplayConnectionError> {
    return std::vector<DisplayConnectionEntry>{{kSection, "Studio Mac", false, true}, {kSection, "Studio Mac ", false, true}};
  };
  result = DisplayConnectionSelection::perform(kChosen, 8, ops);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), DisplayConnectionError::ambiguous);
  EXPECT_EQ(ambiguous.closed, std::vector<int>{1});
}

}  // namespace
}  // namespace tw
