#include "remote/tools/local_mcp_screen_tools.hpp"

#include <gtest/gtest.h>

#include "remote/protocol/remote_bytes.hpp"
#include "remote/tools/testing_local_mcp_dispatch.hpp"

namespace tw::LocalMCPTools {
namespace {

using namespace std::chrono_literals;
using testing::kOperationId;
using testing::object;

constexpr const char* kCapture = "6f1c2d3e-4b5a-4c6d-8e7f-0a1b2c3d4e5f";
constexpr const char* kWorkDisplay = "5A6B7C8D-1E2F-4A3B-8C4D-5E6F7A8B9C0D";

std::string resultText(const ToolResult& result) {
  return result ? Value(*result).dump() : "failed " + std::string(result.error().code());
}

class LocalMCPScreenTools : public testing::ToolCallTest {
 protected:
  ToolResult answered(const std::string& tool, const std::string& action, const std::string& answer,
                      std::string_view members = "") {
    dispatch_ = {};
    dispatch_.answer(action, answer);
    if (tool.rfind("twk_capture", 0) == 0) return call(tool, object("{" + std::string(members) + "}"));
    return mutate(tool, members);
  }
  static std::string captureAnswer(const std::string& changes) {
    Object answer = object(R"({"captureId":")" + std::string(kCapture) +
                           R"(","width":1920,"height":1080,"mime":"image/jpeg","bytes":32768,"chunks":1})");
    for (const auto& [key, value] : object(changes)) {
      if (value.is_null()) {
        answer.erase(key);
      } else {
        answer[key] = value;
      }
    }
    return Value(answer).dump();
  }
};

TEST_F(LocalMCPScreenTools, ACaptureAnswerIsCheckedMemberByMember) {
  const std::string display = R"("displayId":"5A6B7C8D-1E2F-4A3B-8C4D-5E6F7A8B9C0D")";
  const std::pair<std::string, std::string> cases[] = {
      {"{}", ""},
      {R"({"bytes":32769,"chunks":2})", ""},
      {R"({"bytes":32769})", "protocolError"},
      {R"({"mime":"image/png"})", "protocolError"},
      {R"({"mime":null})", "protocolError"},
      {R"({"width":1921})", "protocolError"},
      {R"({"height":0})", "protocolError"},
      {R"({"captureId":"6F1C2D3E-4B5A-4C6D-8E7F-0A1B2C3D4E5F"})", "protocolError"},
      {R"({"extra":1})", "protocolError"},
      {R"({"bytes":4194305,"chunks":129})", "protocolError"},
  };
  for (const auto& [changes, code] : cases) {
    const std::string answer = captureAnswer(changes);
    const ToolResult result = answered("twk_capture", "capture", answer, display);
    if (code.empty()) {
      Object expected = object(answer);
      expected["state"] = "observed";
      EXPECT_EQ(resultText(result), Value(expected).dump()) << changes;
    } else {
      EXPECT_EQ(resultText(result), "failed " + code) << changes;
    }
  }
}

TEST_F(LocalMCPScreenTools, AChunkIsTheOneAskedForWithCanonicalDataOfAtMost32KiB) {
  const std::string full = RemoteBytes::encode(std::vector<uint8_t>(32'768, 0x5A));
  ASSERT_EQ(full.size(), 43'691u);
  const std::string asked = R"("captureId":")" + std::string(kCapture) + R"(","index":1)";
  const auto chunk = [](const std::string& id, const std::string& index, const std::string& data) {
    return R"({"captureId":")" + id + R"(","index":)" + index + R"(,"data":")" + data + "\"}";
  };
  const std::pair<std::string, std::string> cases[] = {
      {chunk(kCapture, "1", full), ""},
      {chunk(kCapture, "1", full + "A"), "protocolError"},
      {chunk(kCapture, "1", "AB"), "protocolError"},
      {chunk(kCapture, "1", "AA=="), "protocolError"},
      {chunk(kCapture, "1", ""), "protocolError"},
      {chunk(kCapture, "1.5", "AA"), "protocolError"},
      {chunk("00000000-0000-4000-8000-000000000000", "1", "AA"), "indeterminate"},
      {chunk(kCapture, "2", "AA"), "indeterminate"},
      {R"({"captureId":")" + std::string(kCapture) + R"(","index":1})", "protocolError"},
  };
  for (const auto& [answer, code] : cases) {
    const ToolResult result = answered("twk_capture_chunk", "captureChunk", answer, asked);
    if (code.empty()) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(result->at("data"), full);
      EXPECT_EQ(result->at("state"), "observed");
      EXPECT_EQ(result->size(), 4u);
    } else {
      EXPECT_EQ(resultText(result), "failed " + code) << answer.substr(0, 80);
    }
  }

  const std::string release = R"("captureId":")" + std::string(kCapture) + "\"";
  EXPECT_EQ(resultText(answered("twk_capture_release", "releaseCapture", "{}", release)), R"({"state":"released"})");
  EXPECT_EQ(resultText(answered("twk_capture_release", "releaseCapture", R"({"released":true})", release)),
            "failed protocolError");
}

TEST_F(LocalMCPScreenTools, InputPointerAndLockAnswerWithOneTrueFlag) {
  const std::tuple<const char*, const char*, const char*, const char*, const char*> tools[] = {
      {"twk_click", "click", R"("displayId":"D1","x":0.5,"y":0.5,"button":"left","count":1)", "posted", "posted"},
      {"twk_scroll", "scroll", R"("deltaX":3,"deltaY":-2)", "posted", "posted"},
      {"twk_key", "key", R"("keyCode":12,"modifiers":[])", "posted", "posted"},
      {"twk_text", "text", R"("text":"é")", "posted", "posted"},
      {"twk_pointer_move", "movePointer", R"("displayId":"D1","x":0,"y":1)", "moved", "applied"},
      {"twk_lock", "lock", "", "locked", "applied"},
  };
  for (const auto& [tool, action, members, key, state] : tools) {
    const std::string flag = std::string("\"") + key + "\":";
    EXPECT_EQ(resultText(answered(tool, action, "{" + flag + "true}", members)),
              "{" + flag + "true,\"state\":\"" + state + "\"}")
        << tool;
    const std::pair<std::string, std::string> refused[] = {
        {"{" + flag + "false}", "indeterminate"},
        {"{" + flag + "1}", "protocolError"},
        {"{}", "protocolError"},
        {"{" + flag + "true,\"other\":true}", "protocolError"},
    };
    for (const auto& [answer, code] : refused) {
      EXPECT_EQ(resultText(answered(tool, action, answer, members)), "failed " + code) << tool << " " << answer;
    }
  }

  EXPECT_EQ(resultText(answered("twk_notifications_dismiss", "dismissNotifications", R"({"dismissed":2,"remaining":0})")),
            R"({"dismissed":2,"remaining":0,"state":"applied"})");
  for (const char* answer : {R"({"dismissed":257,"remaining":0})", R"({"dismissed":2,"remaining":-1})",
                             R"({"dismissed":2})", R"({"dismissed":2,"remaining":0.5})"}) {
    EXPECT_EQ(resultText(answered("twk_notifications_dismiss", "dismissNotifications", answer)), "failed protocolError")
        << answer;
  }
}

TEST_F(LocalMCPScreenTools, AnAgentModeLeaseEndsAfterNowWithinTheCallAndAtMost30SecondsAway) {
  clock_.setWall(std::chrono::seconds(kNow) + 400ms);
  const auto mode = [](const std::string& changes) {
    Object answer = object(std::string(R"({"agentOnlyIsolation":false,"consoleUnlocked":true,"expiresAt":1700000025,)") +
                           R"("mode":"panelSleep","recoveryFailures":[],"state":"active","workDisplayUUID":")" +
                           kWorkDisplay + "\"}");
    for (const auto& [key, value] : object(changes)) answer[key] = value;
    return Value(answer).dump();
  };
  const auto run = [&](const std::string& answer, const std::string& members, int64_t callEnd) {
    dispatch_ = {};
    dispatch_.answer("setAgentMode", answer);
    RemoteExecutionContext context = this->context();
    context.expiresAt = callEnd;
    return call("twk_agent_mode",
                object(R"({"operationId":")" + std::string(kOperationId) + "\"," + members + "}"), context);
  };
  const std::string on = R"("enabled":true,"leaseSeconds":300)";
  const std::tuple<std::string, std::string, int64_t, std::string> cases[] = {
      {"{}", on, kNow + 25, ""},
      {R"({"expiresAt":1700000026})", on, kNow + 25, "indeterminate"},
      {R"({"expiresAt":1700000000})", on, kNow + 25, "indeterminate"},
      {R"({"expiresAt":1700000030})", on, kNow + 60, ""},
      {R"({"expiresAt":1700000031})", on, kNow + 60, "indeterminate"},
      {R"({"expiresAt":1700000006})", R"("enabled":true,"leaseSeconds":5)", kNow + 25, "indeterminate"},
      {R"({"state":"inactive"})", on, kNow + 25, "indeterminate"},
      {R"({"mode":"other"})", on, kNow + 25, "indeterminate"},
      {R"({"agentOnlyIsolation":true})", on, kNow + 25, "indeterminate"},
      {R"({"recoveryFailures":["x"]})", on, kNow + 25, "indeterminate"},
      {R"({"consoleUnlocked":false})", on, kNow + 25, "indeterminate"},
      {R"({"workDisplayUUID":"abc"})", on, kNow + 25, "indeterminate"},
      {R"({"workDisplayUUID":5})", on, kNow + 25, "protocolError"},
      {R"({"expiresAt":1.5})", on, kNow + 25, "protocolError"},
      {R"({"consoleUnlocked":1})", on, kNow + 25, "protocolError"},
      {R"({"workDisplayUUID":null,"expiresAt":null,"state":"inactive"})", R"("enabled":false)", kNow + 25, ""},
      {R"({"expiresAt":null,"state":"inactive"})", R"("enabled":false)", kNow + 25, "indeterminate"},
      {R"({"workDisplayUUID":null,"state":"inactive"})", R"("enabled":false)", kNow + 25, "indeterminate"},
  };
  for (const auto& [changes, members, callEnd, code] : cases) {
    const std::string answer = mode(changes);
    const ToolResult result = run(answer, members, callEnd);
    EXPECT_EQ(resultText(result), code.empty() ? Value(object(answer)).dump() : "failed " + code) << changes;
  }
  Object six = object(mode("{}"));
  six.erase("recoveryFailures");
  EXPECT_EQ(resultText(run(Value(six).dump(), on, kNow + 25)), "failed protocolError");
}

}  // namespace
}  // namespace tw::LocalMCPTools
