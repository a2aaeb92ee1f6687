#include "remote/tools/local_mcp_display_tools.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "remote/tools/testing_local_mcp_dispatch.hpp"

namespace tw::LocalMCPTools {
namespace {

using testing::kOperationId;
using testing::object;

const std::string kRevisionRead(64, 'a');
const std::string kRevisionAfter(64, 'b');
constexpr std::string_view kWantedMode = "1512x982@3024x1964";
constexpr std::string_view kStudioMode =
    R"({"width":1512,"height":982,"pixelWidth":3024,"pixelHeight":1964,"isCurrent":true})";

// Mode i of a generated list: its key is (i+1)x100@(2i+2)x200.
Value generatedMode(int64_t i, bool current = false) {
  return {{"width", i + 1}, {"height", 100}, {"pixelWidth", 2 * (i + 1)}, {"pixelHeight", 200}, {"isCurrent", current}};
}

std::string displaysState(std::string_view settings, std::string_view expected) {
  return R"({"screens":[],"settings":[)" + std::string(settings) + R"(],"expected":{)" + std::string(expected) + "}}";
}

class LocalMCPDisplayTools : public testing::ToolCallTest {
 protected:
  std::string outcome(const ToolResult& result) {
    if (!result) return std::string(rawValue(*failure(result)));
    return Value(*result).dump();
  }

  std::string displays(const std::string& answer) {
    dispatch_.respond = [answer](const RemoteCommand&) { return ToolResult(object(answer)); };
    return outcome(call("twk_displays", {}));
  }
};

TEST_F(LocalMCPDisplayTools, DisplaysAreBuiltFromTheirRows) {
  const std::string r = kRevisionRead;
  const std::pair<std::string, std::string> cases[] = {
      {R"({"screenID":"S1","displayUUID":"D1","name":"Studio","modes":[)" + std::string(kStudioMode) +
           R"(],"modeCount":12,"isMain":true})",
       R"({"id":"D1","mode":"1512x982@3024x1964","modeCount":12,"modes":["1512x982@3024x1964"],"name":"Studio",)"
       R"("revision":")" + r + R"(","role":"main","supported":["mode","role"]})"},
      // No role without "isMain", whatever the row says of mirroring.
      {R"({"screenID":"S1","displayUUID":"D1","name":"","modes":[],"mirrorsDisplayUUID":"X"})",
       R"({"id":"D1","modeCount":0,"modes":[],"name":"","revision":")" + r + R"(","supported":["mode"]})"},
      {R"({"screenID":"S1","displayUUID":"D1","name":"n","modes":[],"isMain":false,"mirrorsDisplayUUID":"X"})",
       R"({"id":"D1","mirrorSourceUUID":"X","modeCount":0,"modes":[],"name":"n","revision":")" + r +
           R"(","role":"mirror","supported":["mode","role"]})"},
      {R"({"screenID":"S1","displayUUID":"D1","name":"n","modes":[],"isMain":false})",
       R"({"id":"D1","modeCount":0,"modes":[],"name":"n","revision":")" + r +
           R"(","role":"extended","supported":["mode","role"]})"},
      // Repeats listed once; no current mode, no "mode"; the count from the rows.
      {R"({"screenID":"S1","displayUUID":"D1","name":"n","modes":[)" + generatedMode(0).dump() + "," +
           generatedMode(1).dump() + "," + generatedMode(0).dump() + "]}",
       R"({"id":"D1","modeCount":3,"modes":["1x100@2x200","2x100@4x200"],"name":"n","revision":")" + r +
           R"(","supported":["mode"]})"},
  };
  for (const auto& [row, display] : cases) {
    EXPECT_EQ(displays(displaysState(row, R"("S1":")" + r + "\"")),
              R"({"displays":[)" + display + R"(],"state":"observed"})")
        << row;
  }
}

TEST_F(LocalMCPDisplayTools, DisplaysRefuseAnyFaultOfTheState) {
  const std::string r = kRevisionRead;
  const auto row = [](std::string_view screen, std::string_view extra = "") {
    return R"({"screenID":")" + std::string(screen) + R"(","displayUUID":"D","name":"n","modes":[])" +
           std::string(extra) + "}";
  };
  const std::string one = R"("S1":")" + r + "\"";
  const std::string refused[] = {
      displaysState(row("S1"), one + R"(,"S2":")" + r + "\""),
      displaysState(row("S1") + "," + row("S1"), one + R"(,"S2":")" + r + "\""),
      displaysState(row("S1"), R"("S1":")" + r.substr(1) + "\""),
      displaysState(row("S1"), R"("S1":")" + std::string(64, 'A') + "\""),
      displaysState(row("S2"), one),
      displaysState(row("S1"), one).insert(1, R"("more":1,)"),
      displaysState(row("S1", R"(,"isMain":"yes")"), one),
      displaysState(row("S1", R"(,"isMain":true,"mirrorsDisplayUUID":"")"), one),
      displaysState(row("S1", R"(,"modeCount":4097)"), one),
      displaysState(R"({"screenID":"S1","displayUUID":"D","modes":[]})", one),
      // A row passed on the way to the current mode must say it is not.
      displaysState(R"({"screenID":"S1","displayUUID":"D","name":"n","modes":[{"width":1,"height":1,)"
                    R"("pixelWidth":1,"pixelHeight":1},)" + std::string(kStudioMode) + "]}",
                    one),
  };
  for (const auto& answer : refused) EXPECT_EQ(displays(answer), "protocolError") << answer;
}

TEST_F(LocalMCPDisplayTools, AModePageIsCheckedAgainstThePageAskedFor) {
  const auto page = [](int64_t offset, int64_t total, int64_t count, std::string_view display = "D") {
    Value modes = Value::array();
    for (int64_t i = 0; i < count; ++i) modes.push_back(generatedMode(offset + std::min<int64_t>(i, 34)));
    return Value{{"displayUUID", std::string(display)}, {"offset", offset}, {"total", total}, {"modes", modes}};
  };
  const auto ask = [this](const Value& answer) {
    dispatch_.respond = [answer](const RemoteCommand&) { return ToolResult(answer.get<Object>()); };
    return call("twk_display_modes", object(R"({"displayId":"D","offset":64,"limit":64})"));
  };
  const auto served = ask(page(64, 100, 36));
  ASSERT_TRUE(served);
  // Repeats stay in a page: the last two rows share one key.
  std::vector<std::string> keys;
  for (int64_t i = 0; i < 36; ++i) {
    const auto n = 64 + std::min<int64_t>(i, 34) + 1;
    keys.push_back(std::to_string(n) + "x100@" + std::to_string(2 * n) + "x200");
  }
  EXPECT_EQ(Value(*served), (Value{{"displayId", "D"}, {"modes", keys}, {"offset", 64}, {"state", "observed"},
                                   {"total", 100}}));
  for (const auto& wrong : {page(0, 100, 36), page(64, 100, 35), page(64, 100, 36, "E"), page(64, 63, 0)}) {
    EXPECT_EQ(failure(ask(wrong)), RemoteFailure::protocolError) << wrong.dump();
  }
}

// A display "D" on screen "S" that has `total` modes and lists only its
// current one, mode 0, inline; pages of its whole list are served from the
// request, with the wanted key at `wantedAt` and `alter` applied last.
class LocalMCPDisplayModeChange : public LocalMCPDisplayTools {
 protected:
  int64_t total = 200;
  int64_t wantedAt = -1;
  std::function<void(Value& page)> alter;
  Value rowAfter;  // the "setDisplay" answer's row of "D"

  void SetUp() override {
    LocalMCPDisplayTools::SetUp();
    rowAfter = Value{{"screenID", "S"}, {"displayUUID", "D"}, {"modes", {object(kStudioMode)}}};
    dispatch_.respond = [this](const RemoteCommand& command) -> ToolResult {
      if (command.action == "displays") {
        Value row{{"screenID", "S"}, {"displayUUID", "D"}, {"name", "n"}, {"modes", {generatedMode(0, true)}},
                  {"modeCount", total}, {"isMain", true}};
        return object(displaysState(row.dump(), R"("S":")" + kRevisionRead + "\""));
      }
      if (command.action == "displayModes") {
        const auto offset = command.arguments.at("offset").get<int64_t>();
        Value modes = Value::array();
        for (int64_t i = offset; i < std::min(offset + 64, total); ++i) {
          modes.push_back(i == wantedAt ? Value(object(kStudioMode)) : generatedMode(i));
        }
        Value page{{"displayUUID", "D"}, {"offset", offset}, {"total", total}, {"modes", modes}};
        if (alter) alter(page);
        return page.get<Object>();
      }
      Value answer{{"settings", {rowAfter}}, {"expected", {{"S", kRevisionAfter}}}};
      return answer.get<Object>();
    };
  }

  ToolResult change(std::string_view mode = kWantedMode) {
    return mutate("twk_display_configure", R"("displayId":"D","expectedRevision":")" + kRevisionRead +
                                               R"(","setting":"mode","value":")" + std::string(mode) + "\"");
  }

  static std::string page(int64_t offset) {
    return R"({"action":"displayModes","arguments":{"displayUUID":"D","limit":64,"offset":)" +
           std::to_string(offset) + "}}";
  }
};

TEST_F(LocalMCPDisplayModeChange, AKeyOnNoPageIsUnsupportedAfterEveryPage) {
  EXPECT_EQ(failure(change()), RemoteFailure::unsupported);
  EXPECT_EQ(dispatch_.bodies(), (std::vector<std::string>{R"({"action":"displays","arguments":{}})", page(0),
                                                          page(64), page(128), page(192)}));
}

TEST_F(LocalMCPDisplayModeChange, AKeyFoundByPagingIsSetAgainstTheWholeRead) {
  wantedAt = 70;
  EXPECT_EQ(outcome(change()), R"({"revision":")" + kRevisionAfter + R"(","state":"applied"})");
  EXPECT_EQ(dispatch_.bodies(),
            (std::vector<std::string>{
                R"({"action":"displays","arguments":{}})", page(0), page(64),
                R"({"action":"setDisplay","arguments":{"changes":[{"displayUUID":"D","modeKey":"1512x982@3024x1964"}],)"
                R"("expected":{"S":")" + kRevisionRead + R"("}},"operationId":")" + std::string(kOperationId) +
                    "\"}"}));
}

TEST_F(LocalMCPDisplayModeChange, ARowListingAllItsModesIsSettledWithoutPaging) {
  total = 1;
  EXPECT_EQ(failure(change()), RemoteFailure::unsupported);
  EXPECT_EQ(dispatch_.actions(), (std::vector<std::string>{"displays"}));
  // The inline key needs no page either.
  dispatch_.sent.clear();
  rowAfter["modes"] = Value::array({generatedMode(0, true)});
  EXPECT_TRUE(change("1x100@2x200"));
  EXPECT_EQ(dispatch_.actions(), (std::vector<std::string>{"displays", "setDisplay"}));
}

TEST_F(LocalMCPDisplayModeChange, APageThatDisagreesIsAConflictOrAFault) {
  wantedAt = 70;
  const std::pair<std::function<void(Value&)>, RemoteFailure> cases[] = {
      {[](Value& p) { p["total"] = 199; }, RemoteFailure::conflict},
      {[](Value& p) { p["offset"] = p["offset"].get<int64_t>() + 1; }, RemoteFailure::conflict},
      {[](Value& p) { p["displayUUID"] = "E"; }, RemoteFailure::conflict},
      {[](Value& p) { p.erase("displayUUID"); }, RemoteFailure::conflict},
      {[](Value& p) { p["total"] = 4097; }, RemoteFailure::protocolError},
      {[](Value& p) { p["modes"].erase(0); }, RemoteFailure::protocolError},
      {[](Value& p) { p["modes"][0].erase("width"); }, RemoteFailure::protocolError},
  };
  for (const auto& [change_, expected] : cases) {
    dispatch_.sent.clear();
    alter = change_;
    EXPECT_EQ(failure(change()), expected);
    EXPECT_EQ(dispatch_.actions(), (std::vector<std::string>{"displays", "displayModes"}));
  }
}

TEST_F(LocalMCPDisplayModeChange, TheChangeMustShowInTheAnswer) {
  wantedAt = 0;
  total = 64;
  Value unmarked = generatedMode(0);
  unmarked.erase("isCurrent");
  const Value shown = rowAfter;
  const std::pair<std::function<void(Value&)>, RemoteFailure> cases[] = {
      {[](Value& row) { row["modes"] = Value::array({generatedMode(0, true)}); }, RemoteFailure::indeterminate},
      {[](Value& row) { row["modes"] = Value::array({generatedMode(0, false)}); }, RemoteFailure::indeterminate},
      {[&](Value& row) { row["modes"] = {unmarked, object(kStudioMode)}; }, RemoteFailure::protocolError},
      {[](Value& row) { row["displayUUID"] = "E"; }, RemoteFailure::conflict},
  };
  for (const auto& [prepare, expected] : cases) {
    dispatch_.sent.clear();
    rowAfter = shown;
    prepare(rowAfter);
    EXPECT_EQ(failure(change()), expected) << rowAfter.dump();
    EXPECT_EQ(dispatch_.actions().back(), "setDisplay");
  }
}

TEST_F(LocalMCPDisplayModeChange, AFailedPageEndsTheCall) {
  dispatch_.respond = nullptr;
  dispatch_.answer("displays", displaysState(R"({"screenID":"S","displayUUID":"D","modes":[],"modeCount":9})",
                                             R"("S":")" + kRevisionRead + "\""));
  dispatch_.answer("displayModes", ToolResult(Unexpected{RemoteError(RemoteFailure::busy)}));
  EXPECT_EQ(failure(change()), RemoteFailure::busy);
  EXPECT_EQ(dispatch_.actions(), (std::vector<std::string>{"displays", "displayModes"}));
}

// Displays for role changes: "D" extended, "M" main, "X" a mirror of "M",
// "N" a display without a role, and "O" without a revision.
class LocalMCPDisplayRole : public LocalMCPDisplayTools {
 protected:
  void SetUp() override {
    LocalMCPDisplayTools::SetUp();
    const std::string r = kRevisionRead;
    const auto state = object(displaysState(R"({"screenID":"S","displayUUID":"D","modes":[],"isMain":false},)"
                                               R"({"screenID":"S2","displayUUID":"M","modes":[],"isMain":true},)"
                                               R"({"screenID":"S3","displayUUID":"X","modes":[],"isMain":false,)"
                                               R"("mirrorsDisplayUUID":"M"},)"
                                               R"({"screenID":"S4","displayUUID":"N","modes":[]},)"
                                               R"({"screenID":"S5","displayUUID":"O","modes":[],"isMain":false})",
                                               R"("S":")" + r + R"(","S2":")" + r + R"(","S3":")" + r +
                                                   R"(","S4":")" + r + "\""));
    dispatch_.respond = [this, state](const RemoteCommand& command) -> ToolResult {
      if (command.action == "displays") return state;
      return object(changeAnswer);
    };
  }

  // The "setDisplay" answer, with "row" as the only row of "settings".
  void answerChange(std::string_view row) {
    changeAnswer = R"({"settings":[)" + std::string(row) + R"(],"expected":{"S":")" + kRevisionAfter + R"("}})";
  }
  std::string changeAnswer = "{}";

  ToolResult role(std::string_view display, std::string_view members, std::string_view revision = "") {
    return mutate("twk_display_role", R"("displayId":")" + std::string(display) + R"(","expectedRevision":")" +
                                          (revision.empty() ? kRevisionRead : std::string(revision)) + "\"," +
                                          std::string(members));
  }
};

TEST_F(LocalMCPDisplayRole, RefusalsComeBeforeTheChange) {
  const struct {
    std::string display;
    std::string members;
    std::string revision;
    RemoteFailure failure;
  } cases[] = {
      {"D", R"("role":"main")", "stale", RemoteFailure::conflict},
      {"O", R"("role":"main")", "", RemoteFailure::conflict},
      {"Z", R"("role":"main")", "", RemoteFailure::conflict},
      {"N", R"("role":"main")", "", RemoteFailure::unsupported},
      {"D", R"("role":"mirror","mirrorSourceId":"X")", "", RemoteFailure::unsupported},
      {"D", R"("role":"mirror","mirrorSourceId":"Z")", "", RemoteFailure::conflict},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure(role(c.display, c.members, c.revision)), c.failure) << c.display << " " << c.members;
  }
  const auto sent = dispatch_.actions();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "setDisplay"), 0);
}

TEST_F(LocalMCPDisplayRole, AMirrorIsAskedForAndConfirmedByItsSource) {
  answerChange(R"({"screenID":"S","displayUUID":"D","isMain":false,"mirrorsDisplayUUID":"M"})");
  EXPECT_EQ(outcome(role("D", R"("role":"mirror","mirrorSourceId":"M")")),
            R"({"revision":")" + kRevisionAfter + R"(","state":"applied"})");
  ASSERT_EQ(dispatch_.sent.size(), 2u);
  EXPECT_NE(dispatch_.sent[1].body.find(
                R"("changes":[{"displayUUID":"D","mirrorSourceUUID":"M","role":"mirror"}])"),
            std::string::npos);
}

TEST_F(LocalMCPDisplayRole, ARoleTheAnswerDoesNotShowIsIndeterminate) {
  const struct {
    std::string members;
    std::string row;
    std::optional<RemoteFailure> failure;
  } cases[] = {
      {R"("role":"main")", R"({"displayUUID":"D","isMain":true})", std::nullopt},
      {R"("role":"main")", R"({"displayUUID":"D","isMain":false})", RemoteFailure::indeterminate},
      {R"("role":"extended")", R"({"displayUUID":"D","isMain":false,"mirrorsDisplayUUID":"M"})",
       RemoteFailure::indeterminate},
      {R"("role":"extended")", R"({"displayUUID":"D"})", RemoteFailure::protocolError},
      {R"("role":"mirror","mirrorSourceId":"M")", R"({"displayUUID":"D","isMain":false})",
       RemoteFailure::indeterminate},
  };
  for (const auto& c : cases) {
    dispatch_.sent.clear();
    answerChange(c.row);
    EXPECT_EQ(failure(role("D", c.members)), c.failure) << c.members << " " << c.row;
    EXPECT_EQ(dispatch_.actions(), (std::vector<std::string>{"displays", "setDisplay"}));
  }
}

TEST_F(LocalMCPDisplayRole, TheNewRevisionMustBeAWholeHexRevision) {
  changeAnswer = R"({"settings":[{"displayUUID":"D","isMain":true}],"expected":{"S":"r2"}})";
  EXPECT_EQ(failure(role("D", R"("role":"main")")), RemoteFailure::protocolError);
}

}  // namespace
}  // namespace tw::LocalMCPTools
