#include "remote/permits/remote_input.hpp"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#include "platform/runtime/clock/manual_clock.hpp"
#include "platform/mac/input/testing_event_poster.hpp"
#include "platform/runtime/files/testing_files.hpp"
#include "platform/runtime/clock/unix_seconds.hpp"
#include "platform/runtime/files/private_directory.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/sim/state/jsonl_log.hpp"
#include "platform/sim/security/sim_console.hpp"
#include "platform/sim/displays/sim_displays.hpp"
#include "platform/sim/input/sim_event_poster.hpp"
#include "remote/host/remote_execution_context.hpp"
#include "remote/native/remote_authority.hpp"
#include "remote/permits/remote_local_consent.hpp"
#include "remote/permits/remote_native_console.hpp"
#include "remote/permits/remote_native_leases.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/relay/testing_remote_deployment.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::InputEvent;
using platform::InputEventKind;
using Arguments = RemoteInput::Arguments;

constexpr const char* kInputBundle = "com.vesk.Quorvane";
constexpr const char* kPanel = "D4D4D4D4-0000-4000-8000-00000000000D";

Arguments arguments(const char* text) { return RemoteJSON::Value::parse(text).get<Arguments>(); }

Expected<std::vector<RemoteInput::Stroke>, RemoteError> strokesOf(const char* action, const char* text) {
  const RemoteInput::Point point = [](const std::string&, double x, double y) {
    return Expected<platform::InputPoint, RemoteError>(platform::InputPoint{x * 1919, y * 1079});
  };
  return RemoteInput::strokes(action, arguments(text), testing::MemoryEventPoster(), point);
}

TEST(RemoteInput, ArgumentsThatAreNotExactlyRightAreProtocolErrors) {
  const std::pair<const char*, const char*> refused[] = {
      {"key", R"({"keyCode":128,"modifiers":[]})"},
      {"key", R"({"keyCode":-1,"modifiers":[]})"},
      {"key", R"({"keyCode":1.5,"modifiers":[]})"},
      {"key", R"({"keyCode":true,"modifiers":[]})"},
      {"key", R"({"keyCode":1,"modifiers":["shift","shift"]})"},
      {"key", R"({"keyCode":1,"modifiers":["shift","control","option","command","shift"]})"},
      {"key", R"({"keyCode":1,"modifiers":["fn"]})"},
      {"key", R"({"keyCode":1})"},
      {"text", R"({"text":"a\tb"})"},
      {"text", R"({"text":"\u200d"})"},
      {"text", R"({"text":""})"},
      {"text", R"({"text":5})"},
      {"click", R"({"displayUUID":"D4D4D4D4-0000-4000-8000-00000000000D","button":"left","x":0,"y":0,"count":3})"},
      {"click", R"({"displayUUID":"D4D4D4D4-0000-4000-8000-00000000000D","button":"middle","x":0,"y":0,"count":1})"},
      {"click", R"({"displayUUID":"D4D4D4D4-0000-4000-8000-00000000000D","button":"left","x":1.5,"y":0,"count":1})"},
  };
  for (const auto& [action, text] : refused) {
    const auto made = strokesOf(action, text);
    ASSERT_FALSE(made) << text;
    EXPECT_EQ(made.error(), RemoteFailure::protocolError) << text;
  }
  EXPECT_EQ(strokesOf("scroll", "{}").error(), RemoteFailure::unsupported);
  EXPECT_EQ(RemoteInput::number(nullptr, 0, 1).error(), RemoteFailure::protocolError);

  // 2,048 units pass, 2,049 do not.
  const std::string longest(RemoteInput::longestText, 'a');
  EXPECT_EQ(strokesOf("text", (R"({"text":")" + longest + R"("})").c_str())->size(), 2048u);
  EXPECT_EQ(strokesOf("text", (R"({"text":")" + longest + R"(a"})").c_str()).error(), RemoteFailure::protocolError);
}

TEST(RemoteInput, StrokesCarryTheirKeysCharactersAndClicks) {
  const auto plain = strokesOf("key", R"({"keyCode":36,"modifiers":[]})");
  ASSERT_TRUE(plain);
  ASSERT_EQ(plain->size(), 1u);
  EXPECT_EQ((*plain)[0].down.kind, InputEventKind::keyDown);
  EXPECT_EQ((*plain)[0].down.keyCode, 36);
  EXPECT_EQ((*plain)[0].down.flags, 0u);
  EXPECT_EQ((*plain)[0].up.kind, InputEventKind::keyUp);

  const auto chord = strokesOf("key", R"({"keyCode":1,"modifiers":["shift","command"]})");
  ASSERT_TRUE(chord);
  EXPECT_EQ((*chord)[0].down.flags, 0x120000u);
  EXPECT_EQ((*chord)[0].up.flags, 0u);

  const std::tuple<const char*, std::vector<std::u16string>> texts[] = {
      {"\u00e9", {u"\u00e9"}},
      {"\U0001F1F0\U0001F1F7", {u"\U0001F1F0\U0001F1F7"}},
      {"a\u0301b", {u"a\u0301", u"b"}},
      {"한글", {u"한", u"글"}},
  };
  for (const auto& [text, characters] : texts) {
    const auto typed = strokesOf("text", (R"({"text":")" + std::string(text) + R"("})").c_str());
    ASSERT_TRUE(typed) << text;
    ASSERT_EQ(typed->size(), characters.size()) << text;
    for (size_t i = 0; i < characters.size(); ++i) {
      EXPECT_EQ((*typed)[i].down.text, characters[i]) << text;
      EXPECT_EQ((*typed)[i].down.keyCode, 0);
      EXPECT_TRUE((*typed)[i].up.text.empty());
    }
  }

  const auto twice = strokesOf(
      "click", R"({"displayUUID":"D4D4D4D4-0000-4000-8000-00000000000D","button":"right","x":1,"y":0,"count":2})");
  ASSERT_TRUE(twice);
  ASSERT_EQ(twice->size(), 2u);
  for (int64_t i = 0; i < 2; ++i) {
    EXPECT_EQ((*twice)[i].down.kind, InputEventKind::rightMouseDown);
    EXPECT_EQ((*twice)[i].up.kind, InputEventKind::rightMouseUp);
    EXPECT_EQ((*twice)[i].down.clickState, i + 1);
    EXPECT_EQ((*twice)[i].up.clickState, i + 1);
    EXPECT_EQ((*twice)[i].down.location, (platform::InputPoint{1919, 0}));
  }
}

TEST(RemoteInput, AReleaseWaitsForItsSessionAndTheCheckpointEndsThePosting) {
  const auto strokes = strokesOf("key", R"({"keyCode":1,"modifiers":[]})");
  ASSERT_TRUE(strokes);
  const std::vector<RemoteInput::Stroke> two = {(*strokes)[0], (*strokes)[0]};
  struct Case {
    const char* label;
    int failingAdmission;  // 0 for none
    bool releaseAllowed;
    std::vector<InputEventKind> emitted;
  };
  const Case cases[] = {
      {"every check passes", 0, true, {InputEventKind::keyDown, InputEventKind::keyUp, InputEventKind::keyDown,
                                       InputEventKind::keyUp}},
      {"refused before the first press", 1, true, {}},
      {"refused after the press, session kept", 2, true, {InputEventKind::keyDown, InputEventKind::keyUp}},
      {"refused after the press, session gone", 2, false, {InputEventKind::keyDown}},
  };
  for (const Case& c : cases) {
    int admissions = 0;
    std::vector<InputEventKind> emitted;
    const auto result = RemoteInput::post(
        two,
        [&]() -> Expected<void, RemoteError> {
          if (++admissions == c.failingAdmission) return Unexpected{RemoteError(RemoteFailure::expired)};
          return {};
        },
        [&] { return c.releaseAllowed; },
        [&](const InputEvent& event) {
          EXPECT_EQ(event.userData, *RemoteInputOrigin::tag());
          emitted.push_back(event.kind);
        });
    EXPECT_EQ(result ? "" : std::string(result.error().code()), c.failingAdmission ? "expired" : "") << c.label;
    EXPECT_EQ(emitted, c.emitted) << c.label;
  }
  const auto tag = RemoteInputOrigin::tag();
  ASSERT_TRUE(tag);
  EXPECT_GE(*tag, 1);
  EXPECT_EQ(RemoteInputOrigin::tag(), tag);
}

// A simulated Mac with an unlocked console, a permit issued for one request,
// and the grants to post.
class RemoteInputOnSimulatedMac : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sim({"mac", "init"}), 0);
    ASSERT_EQ(sim({"display", "add", "--external", "--uuid", kPanel, "--mode", "1920x1080@60", "--at", "0,-1080"}), 0);
    ASSERT_EQ(sim({"permissions", "set", kInputBundle, "post", "on"}), 0);
    ASSERT_TRUE(platform::makePrivateDirectory(directory_));
    std::ofstream(directory_ + "/" + std::string(RemoteLocalConsent::generationName)) << generation_;
    fs::permissions(directory_ + "/" + std::string(RemoteLocalConsent::generationName),
                    fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(RemoteAuthority::write(tag_, directory_));
    RemoteExecutionContext context;
    context.peer = "peer-A";
    context.scope = RemoteNativeConsole::current(console_);
    context.expiresAt = platform::unixSeconds(clock_) + 300;
    context.consentGeneration = generation_;
    context.clock = &clock_;
    auto issued = leases_.create(context, tag_, leases_.currentGeneration("peer-A"), digest_);
    ASSERT_TRUE(issued) << issued.error();
    permit_ = *issued;
  }

  std::string home() const { return dir_.path().toStdString(); }
  int sim(std::vector<std::string> words) const {
    words.insert(words.end(), {"--home", home(), "--quiet"});
    return platform::sim::runCommand(words).exit;
  }
  std::vector<json::Json> events() const { return *platform::sim::readRecords(mac_, "events.jsonl"); }

  RemoteInputFacilities facilities(const platform::EventPoster& poster) {
    return {poster, console_, displays_, kInputBundle, clock_, [this](platform::Clock::Nanoseconds span) {
              clock_.advance(span);
            }};
  }
  Expected<RemoteJSON::Object, RemoteError> execute(const char* action, const char* text) {
    return RemoteInput::execute(action, arguments(text), permit_, directory_, facilities(poster_));
  }

  ScopedRemoteDeployment deployment_{std::string("https://relay.example")};
  QTemporaryDir dir_;
  platform::sim::SimHome mac_{dir_.path().toStdString()};
  platform::sim::SimConsole console_{mac_};
  platform::sim::SimDisplays displays_{mac_};
  platform::sim::SimEventPoster poster_{mac_};
  platform::ManualClock clock_{std::chrono::seconds(1'800'000'000), 1000s};
  std::string directory_ = home() + "/remote-host";
  RemoteNativeLeases leases_{directory_, clock_};
  std::string generation_ = "5D0C1E2F-3A4B-4C5D-8E6F-708192A3B4C5";
  std::string tag_ = RemoteBytes::id(std::vector<uint8_t>{1, 2, 3});
  std::string digest_ = RemoteBytes::id(std::vector<uint8_t>{4, 5, 6});
  RemoteNativePermit permit_;
};

TEST_F(RemoteInputOnSimulatedMac, EveryPostedEventCarriesTheOriginTag) {
  const std::pair<const char*, const char*> actions[] = {
      {"key", R"({"keyCode":0,"modifiers":["shift"]})"},
      {"text", R"({"text":"é"})"},
      {"click", R"({"displayUUID":"D4D4D4D4-0000-4000-8000-00000000000D","button":"left","x":1,"y":1,"count":1})"},
      {"scroll", R"({"deltaX":3,"deltaY":-2})"},
  };
  for (const auto& [action, text] : actions) {
    const auto result = execute(action, text);
    ASSERT_TRUE(result) << action << ": " << result.error();
    EXPECT_EQ(RemoteJSON::Value(*result).dump(), R"({"posted":true})");
  }
  const std::vector<json::Json> posted = events();
  ASSERT_EQ(posted.size(), 7u);
  for (const json::Json& event : posted) EXPECT_EQ(event["userData"], *RemoteInputOrigin::tag()) << event.dump();
  EXPECT_EQ(posted[0]["flags"], 0x20000);
  EXPECT_EQ(posted[1]["flags"], 0);
  EXPECT_EQ(posted[2]["text"], "é");
  EXPECT_EQ(posted[4]["location"], (json::Json{{"x", 1919.0}, {"y", -1.0}}));
  EXPECT_EQ(posted[5]["clickState"], 1);
  EXPECT_EQ(posted[6]["kind"], "scrollWheel");
  EXPECT_EQ(posted[6]["wheel1"], -2);
  EXPECT_EQ(posted[6]["wheel2"], 3);
  EXPECT_EQ(testing::fileStatus(home() + "/.tarnwick-sim/events.jsonl").st_mode & 07777, 0600u);
  // The click moved the pointer.
  EXPECT_EQ(poster_.pointer(), (platform::InputPoint{1919, -1}));

  EXPECT_EQ(execute("scroll", R"({"deltaX":0,"deltaY":0})").error(), RemoteFailure::protocolError);
  EXPECT_EQ(execute("scroll", R"({"deltaX":0,"deltaY":101})").error(), RemoteFailure::protocolError);
  const char* onPanel = R"({"displayUUID":"d4d4d4d4-0000-4000-8000-00000000000d","button":"left","x":0,"y":0,"count":1})";
  EXPECT_EQ(execute("click", onPanel).error(), RemoteFailure::conflict);
  ASSERT_EQ(sim({"display", "set", kPanel, "asleep", "on"}), 0);
  EXPECT_EQ(execute("click", R"({"displayUUID":"D4D4D4D4-0000-4000-8000-00000000000D","button":"left","x":0,"y":0,"count":1})")
                .error(),
            RemoteFailure::conflict);
  EXPECT_EQ(events().size(), 7u);
}

TEST_F(RemoteInputOnSimulatedMac, NothingIsPostedWithoutTheGrantsAndALockStopsTheRelease) {
  ASSERT_EQ(sim({"permissions", "set", kInputBundle, "post", "off"}), 0);
  EXPECT_EQ(execute("key", R"({"keyCode":0,"modifiers":[]})").error(), RemoteFailure::permissionRequired);
  ASSERT_EQ(sim({"permissions", "set", kInputBundle, "post", "on"}), 0);
  ASSERT_EQ(sim({"console", "secure-input", "on"}), 0);
  EXPECT_EQ(execute("key", R"({"keyCode":0,"modifiers":[]})").error(), RemoteFailure::authenticationRequired);
  ASSERT_EQ(sim({"console", "secure-input", "off"}), 0);
  EXPECT_TRUE(events().empty());

  // Events that cannot be made.
  ASSERT_EQ(sim({"fault", "add", "api:events.create", "--error", "x", "--count", "1"}), 0);
  EXPECT_EQ(execute("key", R"({"keyCode":0,"modifiers":[]})").error(), RemoteFailure::indeterminate);
  ASSERT_EQ(sim({"fault", "add", "api:events.create", "--error", "x", "--count", "1"}), 0);
  EXPECT_EQ(execute("text", R"({"text":"a"})").error(), RemoteFailure::protocolError);
  EXPECT_TRUE(events().empty());

  // The screen locks as the key goes down.
  class LockingPoster final : public platform::EventPoster {
   public:
    LockingPoster(const platform::EventPoster& inner, std::function<void()> lock) : inner_(inner), lock_(std::move(lock)) {}
    bool preflight(const std::string& id) const override { return inner_.preflight(id); }
    std::optional<InputEvent> keyEvent(uint16_t code, bool down) const override { return inner_.keyEvent(code, down); }
    std::optional<InputEvent> mouseEvent(InputEventKind kind, platform::InputPoint at,
                                         platform::MouseButton button) const override {
      return inner_.mouseEvent(kind, at, button);
    }
    std::optional<InputEvent> otherMouseEvent(InputEventKind kind, platform::InputPoint at, int64_t n) const override {
      return inner_.otherMouseEvent(kind, at, n);
    }
    std::optional<InputEvent> scrollEvent(int32_t w1, int32_t w2) const override { return inner_.scrollEvent(w1, w2); }
    std::optional<InputEvent> pixelScrollEvent(int32_t w1, int32_t w2, int32_t w3) const override {
      return inner_.pixelScrollEvent(w1, w2, w3);
    }
    std::optional<platform::InputEventSource> privateSource() const override { return inner_.privateSource(); }
    void postAtSession(const InputEvent& event) const override { inner_.postAtSession(event); }
    void post(const InputEvent& event) const override {
      inner_.post(event);
      if (event.kind == InputEventKind::keyDown) lock_();
    }
    platform::InputPoint pointer() const override { return inner_.pointer(); }
    int32_t warpCursor(platform::InputPoint to) const override { return inner_.warpCursor(to); }
    int32_t hideCursor() const override { return inner_.hideCursor(); }
    int32_t showCursor() const override { return inner_.showCursor(); }

   private:
    const platform::EventPoster& inner_;
    std::function<void()> lock_;
  };
  const LockingPoster locking(poster_, [this] { ASSERT_EQ(sim({"console", "lock"}), 0); });
  const auto result =
      RemoteInput::execute("text", arguments(R"({"text":"ab"})"), permit_, directory_, facilities(locking));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), RemoteFailure::expired);
  const std::vector<json::Json> posted = events();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0]["kind"], "keyDown");
}

TEST_F(RemoteInputOnSimulatedMac, ThePointerMoveWaitsAQuarterSecondForThePointer) {
  const auto moved = RemotePointer::move(kPanel, 0.5, 0.5, permit_, directory_, facilities(poster_));
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(RemoteJSON::Value(*moved).dump(), R"({"moved":true})");
  EXPECT_EQ(poster_.pointer(), (platform::InputPoint{959.5, -540.5}));

  ASSERT_EQ(sim({"input", "pointer", "stuck", "on"}), 0);
  const auto started = clock_.uptime();
  const auto stuck = RemotePointer::move(kPanel, 0, 0, permit_, directory_, facilities(poster_));
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error(), RemoteFailure::indeterminate);
  EXPECT_NEAR(std::chrono::duration<double>(clock_.uptime() - started).count(), 0.25, 0.02);

  const std::tuple<std::string, double, RemoteFailure> refused[] = {
      {kPanel, 1.5, RemoteFailure::protocolError},
      {"not-a-uuid", 0, RemoteFailure::protocolError},
      {"D4D4D4D4-0000-4000-8000-00000000000E", 0, RemoteFailure::conflict},
  };
  for (const auto& [uuid, x, failure] : refused) {
    EXPECT_EQ(RemotePointer::move(uuid, x, 0, permit_, directory_, facilities(poster_)).error(), failure) << uuid;
  }
}

TEST_F(RemoteInputOnSimulatedMac, ALaggingPointerFollowsAfterItsDelayOfSimulatedUptime) {
  ASSERT_EQ(sim({"input", "pointer", "lag", "60000"}), 0);
  const platform::InputPoint before = poster_.pointer();
  const auto move = poster_.mouseEvent(InputEventKind::mouseMoved, {10, 20}, platform::MouseButton::left);
  ASSERT_TRUE(move);
  poster_.post(*move);
  EXPECT_EQ(poster_.pointer(), before);
  ASSERT_EQ(sim({"clock", "advance", "60s"}), 0);
  EXPECT_EQ(poster_.pointer(), (platform::InputPoint{10, 20}));
  const auto shown = platform::sim::runCommand({"record", "events", "--home", home(), "--json"});
  EXPECT_EQ(shown.exit, 0);
  EXPECT_NE(shown.out.find("mouseMoved"), std::string::npos) << shown.out;
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0]["kind"], "mouseMoved");
}

}  // namespace
}  // namespace tw
