#include "remote/checks/control_publication_planning.hpp"

#include <gtest/gtest.h>

#include "remote/checks/testing_control_checks.hpp"

namespace tw {
namespace {

namespace fixture = tw::testing;
using Planning = ControlPublicationPlanning;
using Plan = std::optional<ControlPublicationPlan>;

const std::string kFirstScreen = std::string("d1/") + fixture::kFirstDisplay;
const std::string kSecondScreen = std::string("d1/") + fixture::kSecondDisplay;

Expected<Plan, RemoteError> planFor(const RemoteCommand& command,
                                    std::vector<ControlPublicationScreen> screens = fixture::ownerScreens(),
                                    std::set<std::string> reads = {},
                                    std::optional<ControlWorkPublicationBinding> work = std::nullopt,
                                    std::string owner = fixture::kOwner) {
  return Planning::make(command, owner, screens, reads, work);
}

std::string failureOf(const Expected<Plan, RemoteError>& made) {
  if (made) return *made ? "plan" : "none";
  return std::string(made.error().code());
}

TEST(ControlPublicationPlanning, DecidesWhichCommandsNeedAPlan) {
  struct Case {
    const char* action;
    const char* arguments;
    bool needed;
    const char* make;  // what make gives: "none", "plan" or a failure code
  };
  const Case cases[] = {
      {"setRotation", R"({"change":{"action":"saveBaseline"}})", false, "none"},
      {"setRotation", R"({"change":{"action":"SaveBaseline"}})", true, "protocolError"},
      {"setRotation", R"({"change":{"action":7}})", true, "protocolError"},
      {"setRotation", R"({})", true, "protocolError"},
      {"setAgentMode", R"({"enabled":false})", false, "none"},
      {"setAgentMode", R"({"enabled":1})", false, "none"},
      {"setAgentMode", R"({"enabled":"true"})", false, "none"},
      {"setAgentMode", R"({"enabled":true})", true, "forbidden"},  // no binding
      {"status", R"({})", false, "none"},
      {"setLayout", R"({"positions":{}})", true, "forbidden"},
      {"setDisplay", R"({})", true, "protocolError"},
      {"setTextSize", R"({})", true, "forbidden"},
      {"setIndividualSize", R"({})", true, "forbidden"},
  };
  for (const auto& c : cases) {
    const auto command = fixture::commandOf(c.action, c.arguments);
    EXPECT_EQ(Planning::requiresApproval(command), c.needed) << c.action << " " << c.arguments;
    EXPECT_EQ(failureOf(planFor(command)), c.make) << c.action << " " << c.arguments;
  }
}

TEST(ControlPublicationPlanning, ChecksTheOwnerAndItsScreens) {
  const auto command = fixture::commandOf("setTextSize", R"({"screenID":")" + kFirstScreen + R"("})");
  auto many = [] {
    std::vector<ControlPublicationScreen> screens;
    for (int i = 0; i < 65; ++i) {
      char uuid[37];
      std::snprintf(uuid, sizeof uuid, "00000000-0000-4000-8000-%012d", i);
      screens.push_back(fixture::ownerScreen(uuid, i + 1, 0));
    }
    screens[0] = fixture::ownerScreen(fixture::kFirstDisplay, 1, 0);
    return screens;
  };
  auto withScreen = [](auto change) {
    auto screens = fixture::ownerScreens();
    change(screens[1]);
    return screens;
  };
  EXPECT_EQ(failureOf(planFor(command)), "plan");
  EXPECT_EQ(failureOf(planFor(command, many())), "forbidden");
  EXPECT_EQ(failureOf(planFor(command, {})), "forbidden");
  EXPECT_EQ(failureOf(planFor(command, fixture::ownerScreens(), {"inventory"})), "forbidden");
  EXPECT_EQ(failureOf(planFor(command, fixture::ownerScreens(), {"size", "layout"})), "plan");
  EXPECT_EQ(failureOf(planFor(command, fixture::ownerScreens(), {}, std::nullopt, std::string(181, 'd'))),
            "forbidden");
  EXPECT_EQ(failureOf(planFor(command, withScreen([](auto& s) { s.ownerID = "d2"; }))), "forbidden");
  EXPECT_EQ(failureOf(planFor(command, withScreen([](auto& s) { s.screenID = "d1:" + s.displayUUID; }))), "forbidden");
  EXPECT_EQ(failureOf(planFor(command, withScreen([](auto& s) { s.displayUUID = s.screenID = "d1/x"; s.displayUUID = "x"; }))),
            "forbidden");
  EXPECT_EQ(failureOf(planFor(command, withScreen([](auto& s) { s = fixture::ownerScreen(fixture::kFirstDisplay, 2, 0); }))),
            "forbidden");
}

TEST(ControlPublicationPlanning, ChecksDisplayChanges) {
  const std::string first = fixture::kFirstDisplay, second = fixture::kSecondDisplay;
  const auto change = [](const std::string& body) { return R"({"changes":[)" + body + "]}"; };
  struct Case {
    std::string changes;
    std::string expected;  // a failure code, or the branch
    std::vector<std::string> targets = {};
  };
  const Case cases[] = {
      {change(R"({"displayUUID":")" + first + R"(","modeID":7})"), "mode", {first}},
      {change(R"({"displayUUID":")" + first + R"(","modeID":4294967295})"), "mode", {first}},
      {change(R"({"displayUUID":")" + first + R"(","modeID":3.0})"), "mode", {first}},
      {change(R"({"displayUUID":")" + first + R"(","modeKey":"1920x1080@60"})"), "mode", {first}},
      {change(R"({"displayUUID":")" + first + R"(","modeID":0})"), "protocolError"},
      {change(R"({"displayUUID":")" + first + R"(","modeID":1.5})"), "protocolError"},
      {change(R"({"displayUUID":")" + first + R"(","modeID":true})"), "protocolError"},
      {change(R"({"displayUUID":")" + first + R"(","modeID":4294967296})"), "protocolError"},
      {change(R"({"displayUUID":")" + first + R"(","modeKey":""})"), "protocolError"},
      {change(R"({"displayUUID":")" + first + R"(","modeKey":")" + std::string(181, 'k') + R"("})"), "protocolError"},
      {change(R"({"displayUUID":")" + first + R"(","modeID":1},{"displayUUID":")" + first + R"(","modeID":2})"),
       "protocolError"},
      {R"({"changes":[]})", "protocolError"},
      {R"({"changes":{}})", "protocolError"},
      {change(R"({"modeID":1})"), "protocolError"},
      {change(R"({"displayUUID":"0A0B0C0D-0000-4000-8000-000000000001","modeID":1})"), "forbidden"},
      {change(R"({"displayUUID":")" + first + R"("})"), "forbidden"},
      {change(R"({"displayUUID":")" + first + R"(","modeID":1,"brightness":1})"), "forbidden"},
      {change(R"({"displayUUID":")" + first + R"(","role":"mirror","mirrorSourceUUID":")" + first + R"("})"),
       "forbidden"},
      {change(R"({"displayUUID":")" + first + R"(","role":"mirror"})"), "forbidden"},
      {change(R"({"displayUUID":")" + first + R"(","role":"mirror","mirrorSourceUUID":"elsewhere"})"), "forbidden"},
      {change(R"({"displayUUID":")" + first + R"(","role":"main","mirrorSourceUUID":")" + second + R"("})"),
       "protocolError"},
      {change(R"({"displayUUID":")" + first + R"(","modeID":1,"mirrorSourceUUID":")" + second + R"("})"),
       "protocolError"},
      {change(R"({"displayUUID":")" + first + R"(","role":"Main"})"), "protocolError"},
      {change(R"({"displayUUID":")" + first + R"(","role":"main"})"), "role", {first}},
      {change(R"({"displayUUID":")" + first + R"(","role":"mirror","mirrorSourceUUID":")" + second + R"("})"), "role",
       {first, second}},
      {change(R"({"displayUUID":")" + first + R"(","modeID":1},{"displayUUID":")" + second + R"(","role":"extended"})"),
       "modeAndRole", {first, second}},
  };
  for (const auto& c : cases) {
    const auto made = planFor(fixture::commandOf("setDisplay", c.changes));
    if (made && *made) {
      EXPECT_EQ((*made)->branch, c.expected) << c.changes;
      EXPECT_EQ((*made)->targetDisplayUUIDs, c.targets) << c.changes;
    } else {
      EXPECT_EQ(failureOf(made), c.expected) << c.changes;
    }
  }
}

TEST(ControlPublicationPlanning, ChecksLayoutSizeAndRotation) {
  const std::string first = fixture::kFirstDisplay, second = fixture::kSecondDisplay;
  struct Case {
    const char* action;
    std::string arguments;
    std::string expected;  // a failure code, or the branch
    std::vector<std::string> targets = {};
    std::vector<ControlPublicationScreen> screens = fixture::ownerScreens();
  };
  auto unknownRotation = fixture::ownerScreens();
  unknownRotation[1].rotation.reset();
  auto oddRotation = fixture::ownerScreens();
  oddRotation[1].rotation = 45;
  auto upright = fixture::ownerScreens();
  upright[1].rotation = 0;
  auto unnumbered = fixture::ownerScreens();
  unnumbered[0].displayID.reset();
  const std::string both = R"("d1/)" + first + R"(":{"x":0},"d1/)" + second + R"(":{"x":1})";
  const Case cases[] = {
      {"setLayout", "{\"positions\":{" + both + "}}", "layout", {first, second}},
      {"setLayout", R"({"positions":{"d1/)" + first + R"(":{}}})", "forbidden"},
      {"setLayout", "{\"positions\":{" + both + R"(,"d1/0A0B0C0D-0000-4000-8000-000000000001":{}}})", "forbidden"},
      {"setLayout", R"({"positions":{"d1/)" + first + R"(":{},"d1/)" + second + R"(":1}})", "forbidden"},
      {"setLayout", R"({"positions":[]})", "forbidden"},
      {"setTextSize", R"({"screenID":"d1/)" + second + R"("})", "size", {second}},
      {"setIndividualSize", R"({"screenID":"d1/)" + first + R"("})", "individualSize", {first}},
      {"setTextSize", R"({"screenID":")" + second + R"("})", "forbidden"},
      {"setRotation", R"({"change":{"action":"rotate","displayUUID":")" + first + R"(","displayID":1,"degrees":180}})",
       "rotate", {first}},
      {"setRotation", R"({"change":{"action":"rotate","displayUUID":")" + first + R"(","displayID":1,"degrees":90.0}})",
       "rotate", {first}},
      {"setRotation", R"({"change":{"action":"rotate","displayUUID":")" + first + R"(","displayID":2,"degrees":90}})",
       "forbidden"},
      {"setRotation", R"({"change":{"action":"rotate","displayUUID":")" + first + R"(","displayID":1,"degrees":45}})",
       "forbidden"},
      {"setRotation", R"({"change":{"action":"rotate","displayUUID":")" + first + R"(","displayID":1,"degrees":true}})",
       "forbidden"},
      {"setRotation", R"({"change":{"action":"rotate","displayUUID":")" + first + R"(","displayID":1,"degrees":90}})",
       "forbidden", {}, unnumbered},
      {"setRotation", R"({"change":{"action":"rotate","displayUUID":"elsewhere","displayID":1,"degrees":90}})",
       "forbidden"},
      {"setRotation", R"({"change":{"action":"resetAll"}})", "resetAll", {second}},
      {"setRotation", R"({"change":{"action":"resetAll"}})", "resetAll", {}, upright},
      {"setRotation", R"({"change":{"action":"resetAll"}})", "indeterminate", {}, unknownRotation},
      {"setRotation", R"({"change":{"action":"resetAll"}})", "indeterminate", {}, oddRotation},
  };
  for (const auto& c : cases) {
    const auto made = planFor(fixture::commandOf(c.action, c.arguments), c.screens);
    if (made && *made) {
      EXPECT_EQ((*made)->branch, c.expected) << c.action << " " << c.arguments;
      EXPECT_EQ((*made)->targetDisplayUUIDs, c.targets) << c.action << " " << c.arguments;
    } else {
      EXPECT_EQ(failureOf(made), c.expected) << c.action << " " << c.arguments;
    }
  }
}

TEST(ControlPublicationPlanning, AssemblesThePlan) {
  auto screens = fixture::ownerScreens();
  std::swap(screens[0], screens[1]);
  const auto command = fixture::commandOf("setTextSize", R"({"screenID":")" + kSecondScreen + R"("})");
  const auto made = planFor(command, screens, {"size"}, fixture::workBinding());
  ASSERT_TRUE(made && *made);
  const auto& plan = **made;
  EXPECT_EQ(plan.action, "setTextSize");
  EXPECT_EQ(plan.branch, "size");
  EXPECT_EQ(plan.ownerID, "d1");
  EXPECT_EQ(plan.screens, fixture::ownerScreens());  // by screen key, rotations kept
  EXPECT_EQ(plan.requiredReads, std::vector<std::string>{"size"});
  EXPECT_EQ(plan.requiredPublications, (std::vector<std::string>{"inventory", "layout", "size"}));
  EXPECT_EQ(plan.commandDigest, *Planning::commandDigest(command));
  EXPECT_FALSE(plan.work);  // a binding given with another action is dropped
}

TEST(ControlPublicationPlanning, BindsTheWorkDisplayForAgentMode) {
  const auto command = fixture::commandOf("setAgentMode", R"({"enabled":true})");
  const auto made = planFor(command, fixture::ownerScreens(), {}, fixture::workBinding());
  ASSERT_TRUE(made && *made) << failureOf(made);
  EXPECT_EQ((*made)->branch, "agentState");
  EXPECT_EQ((*made)->targetDisplayUUIDs,
            (std::vector<std::string>{fixture::kFirstDisplay, fixture::kSecondDisplay, fixture::kWorkDisplay}));
  EXPECT_EQ((*made)->work, fixture::workBinding());

  using Change = std::function<void(ControlWorkPublicationBinding&)>;
  const std::pair<Change, const char*> cases[] = {
      {[](auto& b) { b.identity.physicalDisplayUUIDs.pop_back(); }, "forbidden"},
      {[](auto& b) { b.identity.physicalDisplayUUIDs[1] = "6A1C0B7E-9D3F-4E2A-8B6C-1F0E2D3C4B5A"; }, "forbidden"},
      {[](auto& b) {
         b.identity.physicalDisplayUUIDs = {fixture::kFirstDisplay, fixture::kSecondDisplay};
         b.identity.expectedWorkUUID = fixture::kSecondDisplay;
       },
       "storage"},  // the identity's own rule speaks first
      {[](auto& b) { b.expectedAllocationToken = "1B4E28BA-2FA1-41D2-883F-0016D3CCA427"; }, "forbidden"},
      {[](auto& b) { b.identity.hostID += "="; }, "protocolError"},
      {[](auto& b) { b.identity.width = 100; }, "storage"},
  };
  for (const auto& [change, expected] : cases) {
    auto binding = fixture::workBinding();
    change(binding);
    EXPECT_EQ(failureOf(planFor(command, fixture::ownerScreens(), {}, binding)), expected);
  }
}

TEST(ControlPublicationPlanning, DigestsTheCommandAsReceived) {
  const std::string arguments = R"({"screenID":"d1/37D8832A-2D66-02CA-B9F7-8F30A301B230"})";
  EXPECT_EQ(*Planning::commandDigest(fixture::commandOf("setTextSize", arguments)),
            "DEM1gLOjTDnP5QxFe1cfVqtlmSgCzLpqN9JMSQGXpBg");
  EXPECT_EQ(*Planning::commandDigest(
                fixture::commandOf("setTextSize", arguments, "3f2504e0-4f89-41d3-9a0c-0305e82c3301")),
            "OQMKkcp5cmfhxr8tgumbnaUFqbcUfAAXFa7qzjAuGT4");
  // Key order makes no difference; the numbers stay as they came.
  const auto layout = [](const std::string& positions) {
    return *Planning::commandDigest(fixture::commandOf("setLayout", positions));
  };
  EXPECT_EQ(layout(R"({"positions":{"b":{"y":2,"x":1.5},"a":{}}})"), layout(R"({"positions":{"a":{},"b":{"x":1.5,"y":2}}})"));
  EXPECT_NE(layout(R"({"positions":{"a":{"x":1}}})"), layout(R"({"positions":{"a":{"x":1.0}}})"));
}

TEST(ControlPublicationPlanning, RequiresTheDisplaysToStandAsPlanned) {
  const auto plan = **planFor(fixture::commandOf("setTextSize", R"({"screenID":")" + kFirstScreen + R"("})"));
  const auto check = [&](std::vector<ControlPublicationScreen> screens, std::optional<std::string> token = std::nullopt,
                         const ControlPublicationPlan* against = nullptr, std::string owner = fixture::kOwner) {
    const auto checked = Planning::requireCurrent(against ? *against : plan, owner, screens, token);
    return checked ? std::string("passes") : std::string(checked.error().code());
  };
  auto rotated = fixture::ownerScreens();
  rotated[0].rotation = 270;
  auto renumbered = fixture::ownerScreens();
  renumbered[1].displayID = 9;
  auto reversed = fixture::ownerScreens();
  std::swap(reversed[0], reversed[1]);
  auto foreign = fixture::ownerScreens();
  foreign[1].ownerID = "d2";
  auto twice = fixture::ownerScreens();
  twice[1] = twice[0];
  EXPECT_EQ(check(fixture::ownerScreens()), "passes");
  EXPECT_EQ(check(rotated), "passes");
  EXPECT_EQ(check(reversed), "passes");
  EXPECT_EQ(check(renumbered), "conflict");
  EXPECT_EQ(check({fixture::ownerScreens()[0]}), "conflict");
  EXPECT_EQ(check(fixture::ownerScreens(), std::nullopt, nullptr, "d2"), "forbidden");
  EXPECT_EQ(check(foreign), "forbidden");
  EXPECT_EQ(check(twice), "forbidden");
  EXPECT_EQ(check(fixture::ownerScreens(), fixture::kAllocationToken), "forbidden");  // no work bound

  const auto agent = **planFor(fixture::commandOf("setAgentMode", R"({"enabled":true})"), fixture::ownerScreens(), {},
                               fixture::workBinding());
  auto withWork = fixture::ownerScreens();
  withWork.push_back(fixture::ownerScreen(fixture::kWorkDisplay, 3, 0));
  auto withOther = fixture::ownerScreens();
  withOther.push_back(fixture::ownerScreen("0A0B0C0D-0000-4000-8000-000000000001", 3, 0));
  EXPECT_EQ(check(withWork, fixture::kAllocationToken, &agent), "passes");
  EXPECT_EQ(check(withWork, "2b4e28ba-2fa1-41d2-883f-0016d3cca427", &agent), "forbidden");
  EXPECT_EQ(check(fixture::ownerScreens(), fixture::kAllocationToken, &agent), "conflict");
  EXPECT_EQ(check(withOther, fixture::kAllocationToken, &agent), "conflict");
  EXPECT_EQ(check(withWork, std::nullopt, &agent), "conflict");
}

}  // namespace
}  // namespace tw
