#include "remote/permits/remote_native_console.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <fstream>
#include <functional>

#include "base/json_coding.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/sim/security/sim_console.hpp"

namespace tw {
namespace {

using Value = RemoteNativeConsole::Value;
using State = RemoteConsoleScope::State;

constexpr const char* kSession = "9A1E4C7B-2D3F-4A5B-8C6D-7E8F9A0B1C2D";

Value sessionOf(uint32_t user) {
  return {{"kCGSSessionUserIDKey", user},      {"CGSSessionUniqueSessionUUID", kSession},
          {"kCGSSessionAuditIDKey", 100007},    {"kCGSSessionOnConsoleKey", true},
          {"kCGSessionLoginDoneKey", true},     {"CGSSessionScreenIsLocked", false}};
}

// The raw readings of one `current()`, starting as an unlocked session of
// user 501 alone on the console.
struct Readings {
  std::optional<Value> first = sessionOf(501);
  std::optional<Value> last = sessionOf(501);
  std::optional<std::vector<Value>> users = std::vector<Value>{sessionOf(501)};
  std::optional<Value> locked = Value(false);
  std::optional<std::vector<uint8_t>> seedBefore = std::vector<uint8_t>{0, 0, 0, 1};
  std::optional<std::vector<uint8_t>> seedAfter = std::vector<uint8_t>{0, 0, 0, 1};
  uint32_t uid = 501;
  bool secureInput = false;

  RemoteConsoleScope evaluate() const {
    return RemoteNativeConsole::evaluate(first, last, users, locked, seedBefore, seedAfter, uid, secureInput);
  }
  // Sets `key` in both session samples and in the console user.
  void everywhere(const char* key, const Value& value) {
    (*first)[key] = value;
    (*last)[key] = value;
    users->front()[key] = value;
  }
};

RemoteConsoleScope sessionScope(State state, bool confirmedLock = false) {
  return {501, kSession, state, "AAAAAQ.100007", 100007, confirmedLock};
}

RemoteConsoleScope fallback(uint32_t uid = 501) { return {uid, "", State::unknown, "", std::nullopt, false}; }

TEST(RemoteNativeConsole, EvaluateTrustsOnlyAgreeingWellTypedReadings) {
  struct Case {
    const char* name;
    std::function<void(Readings&)> change;
    RemoteConsoleScope expected;
  };
  const Case cases[] = {
      {"in order", [](Readings&) {}, sessionScope(State::unlocked)},
      {"a real number equal to the integer in the other sample",
       [](Readings& r) { (*r.last)["kCGSSessionUserIDKey"] = 501.0; }, sessionScope(State::unlocked)},
      {"no session dictionary", [](Readings& r) { r.first.reset(); }, fallback()},
      {"an 8-byte seed",
       [](Readings& r) { r.seedBefore = r.seedAfter = std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 0, 1}; }, fallback()},
      {"a seed that changed between the reads", [](Readings& r) { r.seedAfter = std::vector<uint8_t>{0, 0, 0, 2}; },
       fallback()},
      {"a session id that is no UUID", [](Readings& r) { r.everywhere("CGSSessionUniqueSessionUUID", "session-1"); },
       fallback()},
      {"the console session of another user", [](Readings& r) { r.uid = 502; },
       {501, kSession, State::loginWindow, "AAAAAQ.100007", 100007, false}},
      {"two console users", [](Readings& r) { r.users->push_back(sessionOf(502)); }, sessionScope(State::unknown)},
      {"a lock flag the two reads disagreed on", [](Readings& r) { r.locked.reset(); },
       sessionScope(State::unknown)},
      {"locked, confirmed by both sessions",
       [](Readings& r) {
         r.locked = true;
         r.everywhere("CGSSessionScreenIsLocked", true);
       },
       sessionScope(State::locked, true)},
      {"locked, the console user not confirming",
       [](Readings& r) {
         r.locked = true;
         (*r.first)["CGSSessionScreenIsLocked"] = true;
         (*r.last)["CGSSessionScreenIsLocked"] = true;
       },
       sessionScope(State::locked, false)},
      {"the flag clear but the session locked",
       [](Readings& r) {
         (*r.first)["CGSSessionScreenIsLocked"] = true;
         (*r.last)["CGSSessionScreenIsLocked"] = true;
       },
       sessionScope(State::locked, false)},
      {"secure event input", [](Readings& r) { r.secureInput = true; }, sessionScope(State::unknown)},
      {"a lock time in the first sample only",
       [](Readings& r) { (*r.first)["CGSSessionScreenLockedTime"] = 758000000.0; }, sessionScope(State::unknown)},
      {"a lock time while nothing reports a lock",
       [](Readings& r) { r.everywhere("CGSSessionScreenLockedTime", 758000000.0); }, sessionScope(State::unknown)},
      {"on-console given as the number 1", [](Readings& r) { r.everywhere("kCGSSessionOnConsoleKey", 1); },
       sessionScope(State::unknown)},
      {"the second sample names another audit session",
       [](Readings& r) { (*r.last)["kCGSSessionAuditIDKey"] = 100008; }, sessionScope(State::unknown)},
      {"the console user names another session",
       [](Readings& r) { r.users->front()["CGSSessionUniqueSessionUUID"] = "11111111-2222-4333-8444-555555555555"; },
       sessionScope(State::unknown)},
      {"login not done", [](Readings& r) { r.everywhere("kCGSessionLoginDoneKey", false); },
       sessionScope(State::unknown)},
  };
  for (const auto& c : cases) {
    Readings readings;
    c.change(readings);
    EXPECT_EQ(readings.evaluate(), c.expected) << c.name;
  }
}

TEST(RemoteNativeConsole, IntegerAndBooleanTakeOnlyTheirOwnKinds) {
  const std::pair<Value, std::optional<uint32_t>> integers[] = {
      {4294967295u, 4294967295u}, {7.0, 7u}, {4294967295.5, std::nullopt}, {4294967296.0, std::nullopt},
      {-1, std::nullopt},         {1.5, std::nullopt}, {true, std::nullopt}, {"7", std::nullopt},
  };
  for (const auto& [value, expected] : integers) EXPECT_EQ(RemoteNativeConsole::integer(&value), expected) << value;
  EXPECT_EQ(RemoteNativeConsole::integer(nullptr), std::nullopt);

  const Value yes = true;
  const Value one = 1;
  EXPECT_EQ(RemoteNativeConsole::boolean(&yes), true);
  EXPECT_EQ(RemoteNativeConsole::boolean(&one), std::nullopt);
  EXPECT_EQ(RemoteNativeConsole::boolean(nullptr), std::nullopt);
}

// A simulated Mac as a person at it leaves it, read through the simulated console.
class RemoteNativeConsoleOnSimulatedMac : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(sim({"mac", "init"}), 0); }
  std::string home() const { return dir_.path().toStdString(); }
  int sim(std::vector<std::string> words) const {
    words.insert(words.end(), {"--home", home(), "--quiet"});
    return platform::sim::runCommand(words).exit;
  }
  RemoteConsoleScope current() const {
    return RemoteNativeConsole::current(platform::sim::SimConsole(platform::sim::SimHome(home())));
  }
  void script(const Value& entries) const {
    std::ofstream(home() + "/script.json") << entries.dump();
    ASSERT_EQ(sim({"console", "script", home() + "/script.json"}), 0);
  }

  QTemporaryDir dir_;
};

TEST_F(RemoteNativeConsoleOnSimulatedMac, ReadsWhatThePersonAtTheMacDid) {
  const RemoteConsoleScope unlocked = current();
  EXPECT_EQ(unlocked.state, State::unlocked);
  EXPECT_EQ(unlocked.userID, ::geteuid());
  EXPECT_EQ(unlocked.epoch, "AAAAAQ.100004");
  EXPECT_TRUE(unlocked.permitsGUI());

  const std::pair<std::vector<std::string>, State> changes[] = {
      {{"console", "lock"}, State::locked},
      {{"console", "unlock"}, State::unlocked},
      {{"console", "two-users", "on"}, State::unknown},
      {{"console", "two-users", "off"}, State::unlocked},
      {{"console", "secure-input", "on"}, State::unknown},
      {{"console", "secure-input", "off"}, State::unlocked},
      {{"console", "login-window"}, State::loginWindow},
      {{"console", "unlock"}, State::unlocked},
      {{"console", "absent"}, State::unknown},
  };
  std::string lastEpoch = unlocked.epoch;
  for (const auto& [words, state] : changes) {
    ASSERT_EQ(sim(words), 0) << words[1];
    const RemoteConsoleScope scope = current();
    EXPECT_EQ(scope.state, state) << words[1];
    if (words[1] == "lock") {
      EXPECT_TRUE(scope.confirmedLock);
    }
    // Every change of the console users changes the seed, and so the epoch.
    if (words[1] == "two-users" || words[1] == "login-window") {
      EXPECT_NE(scope.epoch, lastEpoch) << words[1];
    }
    if (!scope.epoch.empty()) lastEpoch = scope.epoch;
  }
}

TEST_F(RemoteNativeConsoleOnSimulatedMac, SamplesThatDifferWithinOneReadingAreNotTrusted) {
  const Value scripts[] = {
      Value::array({{{"read", "consoleUsersSeed"}, {"value", {{"data", "AAAAAQ=="}}}},
                    {{"read", "consoleUsersSeed"}, {"value", {{"data", "AAAAAg=="}}}}}),
      Value::array({{{"read", "consoleLocked"}, {"value", {{"bool", true}}}},
                    {{"read", "consoleLocked"}, {"value", {{"bool", false}}}}}),
      Value::array({{{"read", "session"}, {"value", nullptr}}}),
  };
  for (const auto& entries : scripts) {
    script(entries);
    EXPECT_EQ(current().state, State::unknown) << entries.dump();
    // Each scripted read is taken once: the next reading is the Mac's own.
    EXPECT_EQ(current().state, State::unlocked) << entries.dump();
  }
}

}  // namespace
}  // namespace tw
