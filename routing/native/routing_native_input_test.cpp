#include "routing/native/routing_native_input.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace tw::native_input_test {
namespace {

using Input = RoutingNativeInput;

constexpr const char* kKeyOrder = "키보드 입력 순서 또는 키 코드가 올바르지 않습니다.";
constexpr const char* kButtonOrder = "마우스 버튼 입력 순서가 올바르지 않습니다.";
constexpr const char* kOutside = "입력 위치가 연결된 화면 밖입니다.";
constexpr const char* kFlags = "지원하지 않는 보조 키 입력입니다.";
constexpr const char* kScroll = "스크롤 입력 범위가 올바르지 않습니다.";
constexpr const char* kFrames = "입력 대상 화면 좌표를 확인할 수 없습니다.";

Input key(uint16_t code, bool down, bool repeat = false, uint64_t flags = 0) {
  return {Input::Key{code, down, repeat, flags}};
}
Input button(int64_t number, bool down, RoutingNativePoint at = {10, 10}, uint64_t flags = 0) {
  return {Input::Button{number, down, at, flags}};
}
Input pointer(RoutingNativePoint at, uint64_t flags = 0) { return {Input::Pointer{at, flags}}; }
Input scroll(double horizontal, double vertical) { return {Input::Scroll{horizontal, vertical, {10, 10}, 0}}; }

RoutingNativeInputState oneDisplay() { return *RoutingNativeInputState::make({{0, 0, 100, 100}}); }

TEST(RoutingNativeInputState, AcceptsOnlyInputThatFollowsWhatIsHeld) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<Input> before;  // accepted first
    Input probe;
    const char* refusal;  // nullptr: accepted
  };
  const Case cases[] = {
      {"press", {}, key(12, true), nullptr},
      {"repetition of a held key", {key(12, true)}, key(12, true, true), nullptr},
      {"release of a held key", {key(12, true), key(12, true, true)}, key(12, false), nullptr},
      {"second press", {key(12, true)}, key(12, true), kKeyOrder},
      {"repetition of a key not held", {}, key(12, true, true), kKeyOrder},
      {"release of a key not held", {}, key(12, false), kKeyOrder},
      {"release marked as repetition", {key(12, true)}, key(12, false, true), kKeyOrder},
      {"key code above 126", {}, key(127, true), kKeyOrder},
      {"modifier key code", {}, key(56, true), kKeyOrder},
      {"flag outside the mask", {}, key(12, true, false, 0x100), kFlags},
      {"high flag outside the mask", {}, pointer({10, 10}, 0x1000000), kFlags},
      {"caps lock and numeric pad", {}, pointer({10, 10}, 0x210000), nullptr},
      {"on the right edge", {}, pointer({100, 50}), kOutside},
      {"on the bottom edge", {}, pointer({50, 100}), kOutside},
      {"on the top left corner", {}, pointer({0, 0}), nullptr},
      {"not a number", {}, pointer({nan, 5}), kOutside},
      {"button 5", {}, button(5, true), kButtonOrder},
      {"button -1", {}, button(-1, true), kButtonOrder},
      {"release of a button not held", {}, button(0, false), kButtonOrder},
      {"second press of a button", {button(4, true)}, button(4, true), kButtonOrder},
      {"press and release of button 4", {button(4, true)}, button(4, false), nullptr},
      {"scroll 4096", {}, scroll(4096, -4096), nullptr},
      {"scroll 4096.5", {}, scroll(0, 4096.5), kScroll},
      {"scroll not a number", {}, scroll(nan, 0), kScroll},
      {"flags alone", {}, Input{Input::Modifiers{0x20000}}, nullptr},
  };
  for (const Case& c : cases) {
    RoutingNativeInputState state = oneDisplay();
    for (const Input& earlier : c.before) ASSERT_TRUE(state.accept(earlier)) << c.name;
    const RoutingNativeInputState before = state;
    const auto accepted = state.accept(c.probe);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(accepted) << c.name << ": " << accepted.error().message;
    } else {
      ASSERT_FALSE(accepted) << c.name;
      EXPECT_EQ(accepted.error().message, c.refusal) << c.name;
      EXPECT_EQ(state, before) << c.name << ": a refused input changes nothing";
    }
  }
}

TEST(RoutingNativeInputState, ReleasesKeysThenButtonsThenModifiersAndForgetsThem) {
  RoutingNativeInputState state = oneDisplay();
  for (const Input& input : {key(12, true, false, 0x20000), key(0, true, false, 0x20000),
                             button(3, true, {20, 30}, 0x20000), button(0, true, {40, 50}, 0x20000)}) {
    ASSERT_TRUE(state.accept(input));
  }
  const std::vector<Input> expected = {key(0, false, false, 0x20000), key(12, false, false, 0x20000),
                                       button(0, false, {40, 50}, 0x20000), button(3, false, {40, 50}, 0x20000),
                                       Input{Input::Modifiers{0}}};
  EXPECT_EQ(state.releases(), expected);
  EXPECT_TRUE(state.keys.empty());
  EXPECT_TRUE(state.buttons.empty());
  EXPECT_EQ(state.flags, 0u);
  EXPECT_EQ(state.point, (RoutingNativePoint{40, 50}));
  EXPECT_TRUE(state.releases().empty());
}

TEST(RoutingNativeInputState, NeedsOneToSixtyFourValidFrames) {
  const auto started = RoutingNativeInputState::make({{10, 20, 1, 40}, {0, 0, 100, 100}});
  ASSERT_TRUE(started);
  EXPECT_EQ(started->point, (RoutingNativePoint{10.5, 40}));
  const std::vector<std::vector<Frame>> refused = {
      {},
      std::vector<Frame>(65, Frame{0, 0, 100, 100}),
      {{0, 0, 0.5, 100}},
      {{0, 0, 100, 0.5}},
      {{999'999, 0, 2, 100}},
      {{std::numeric_limits<double>::infinity(), 0, 100, 100}},
  };
  for (const auto& frames : refused) {
    const auto state = RoutingNativeInputState::make(frames);
    ASSERT_FALSE(state) << frames.size();
    EXPECT_EQ(state.error().message, kFrames);
  }
  EXPECT_TRUE(RoutingNativeInputState::make(std::vector<Frame>(64, Frame{0, 0, 100, 100})));
}

TEST(RoutingNativeInput, FromTheWire) {
  using Kind = RoutingWireInputKind;
  const RoutingWirePoint at{3, 4};
  struct Case {
    RoutingWireInput wire;
    std::optional<Input> expected;  // none: an invalid message
  };
  const Case cases[] = {
      {{Kind::otherMouseDown, at}, button(2, true, {3, 4})},
      {{Kind::otherMouseUp, at, 4}, button(4, false, {3, 4})},
      {{Kind::leftMouseDown, at, 7}, button(0, true, {3, 4})},
      {{Kind::rightMouseUp, at}, button(1, false, {3, 4})},
      {{Kind::keyDown, {}, {}, 12, 0xFFFFFFFFull, true}, key(12, true, true, 0xBF0000)},
      {{Kind::keyUp, {}, {}, 12}, key(12, false)},
      {{Kind::flagsChanged, {}, {}, {}, 0x120100}, Input{Input::Modifiers{0x120000}}},
      {{Kind::scroll, at, {}, {}, {}, {}, 1, 2, 5, -6}, Input{Input::Scroll{5, -6, {3, 4}, 0}}},
      {{Kind::scroll, at}, Input{Input::Scroll{0, 0, {3, 4}, 0}}},
      {{Kind::rightMouseDragged, at}, pointer({3, 4})},
      {{Kind::keyDown}, std::nullopt},
      {{Kind::scroll}, std::nullopt},
      {{Kind::mouseMoved}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto native = nativeInput(c.wire);
    if (c.expected) {
      ASSERT_TRUE(native) << c.wire.toJson().dump();
      EXPECT_EQ(*native, *c.expected) << c.wire.toJson().dump();
    } else {
      ASSERT_FALSE(native) << c.wire.toJson().dump();
      EXPECT_EQ(native.error().kind(), RoutingTransportError::Case::invalidMessage);
    }
  }
}

}  // namespace
}  // namespace tw::native_input_test
