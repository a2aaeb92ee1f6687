#include "remote/tools/local_mcp_execute.hpp"

#include <gtest/gtest.h>

#include "remote/tools/testing_local_mcp_dispatch.hpp"

namespace tw::LocalMCPTools {
namespace {

using namespace std::chrono_literals;
using testing::kOperationId;
using testing::object;

class LocalMCPExecute : public testing::ToolCallTest {};

TEST_F(LocalMCPExecute, RefusalsSendNothing) {
  struct Case {
    std::string tool;
    std::string args;
    std::set<std::string> authorized;
    RemoteFailure failure;
  };
  const std::string op = R"("operationId":")" + std::string(kOperationId) + "\"";
  const std::string configure = "{" + op + R"(,"displayId":"D","expectedRevision":"r1","setting":)";
  const Case cases[] = {
      {"TWK_STATUS", "{}", testing::allTools(), RemoteFailure::unsupported},
      {"twk_status", R"({"extra":1})", testing::allTools(), RemoteFailure::protocolError},
      {"twk_unlock_request", "{" + op + "}", testing::allTools(), RemoteFailure::unsupported},
      {"twk_unlock_request", "{" + op + "}", {"twk_status"}, RemoteFailure::forbidden},
      {"twk_display_configure", configure + R"("brightness","value":0.5})", testing::allTools(),
       RemoteFailure::unsupported},
      {"twk_display_configure", configure + R"("rotation","value":90})", testing::allTools(),
       RemoteFailure::unsupported},
      {"twk_display_role", "{" + op + R"(,"displayId":"D","expectedRevision":"r1","role":"main"})",
       {"twk_display_role", "twk_displays"}, RemoteFailure::forbidden},
      {"twk_capture", R"({"displayId":"D"})", {"twk_capture", "twk_capture_chunk"}, RemoteFailure::forbidden},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure(call(c.tool, object(c.args), c.authorized)), c.failure) << c.tool << " " << c.args;
  }
  EXPECT_TRUE(dispatch_.sent.empty());
}

TEST_F(LocalMCPExecute, EveryRouteSendsItsFirstCommandAsAPeerWould) {
  struct Case {
    std::string tool;
    std::string args;  // after "operationId" for a mutating tool
    std::string first;
  };
  const std::string id(kOperationId);
  const auto read = [](std::string_view action) {
    return R"({"action":")" + std::string(action) + R"(","arguments":{}})";
  };
  const Case cases[] = {
      {"twk_status", "", read("status")},
      {"twk_capabilities", "", read("capabilities")},
      {"twk_displays", "", read("displays")},
      {"twk_display_modes", R"("displayId":"D1")",
       R"({"action":"displayModes","arguments":{"displayUUID":"D1","limit":64,"offset":0}})"},
      {"twk_display_configure", R"("displayId":"D","expectedRevision":"r","setting":"mode","value":"1x1@1x1")",
       read("displays")},
      {"twk_display_role", R"("displayId":"D","expectedRevision":"r","role":"main")", read("displays")},
      {"twk_power", "", read("power")},
      {"twk_power_configure", R"("expectedRevision":"r","source":"ac","setting":"keepWorking","enabled":true)",
       read("power")},
      {"twk_display_names", "", read("displayNames")},
      {"twk_display_name_configure", R"("screenId":"S","expected":"a","name":"b")", read("displayNames")},
      {"twk_layout", "", read("layout")},
      {"twk_layout_configure", R"("expectedRevision":"r","positions":{"S":{"x":0,"y":0}})", read("layout")},
      {"twk_text_size", "", read("textSize")},
      {"twk_text_size_configure", R"("screenId":"S","expectedRevision":"r","index":0)", read("textSize")},
      {"twk_individual_size", R"("screenId":"S","expectedRevision":"r","enabled":true)", read("textSize")},
      {"twk_shortcuts", "", read("shortcuts")},
      {"twk_shortcuts_configure", R"("expectedRevision":"r","changes":{"all":true})", read("shortcuts")},
      {"twk_monitors", "", read("monitorControls")},
      {"twk_monitor_configure", R"("displayId":"M","field":"volume","expected":0,"desired":1)",
       read("monitorControls")},
      {"twk_rotation", "", read("rotation")},
      {"twk_rotation_configure", R"("expectedRevision":"r","action":"resetAll")", read("rotation")},
      {"twk_capture", R"("displayId":"D1")", R"({"action":"capture","arguments":{"displayUUID":"D1"}})"},
      {"twk_capture_chunk", R"("captureId":")" + id + R"(","index":3)",
       R"({"action":"captureChunk","arguments":{"captureId":")" + id + R"(","index":3}})"},
      {"twk_capture_release", R"("captureId":")" + id + "\"",
       R"({"action":"releaseCapture","arguments":{"captureId":")" + id + R"("}})"},
      {"twk_pointer_move", R"("displayId":"D1","x":0.5,"y":1)",
       R"({"action":"movePointer","arguments":{"displayUUID":"D1","x":0.5,"y":1},"operationId":")" + id + "\"}"},
      {"twk_click", R"("displayId":"D1","x":0.5,"y":0.25,"button":"left","count":1)",
       R"({"action":"click","arguments":{"button":"left","count":1,"displayUUID":"D1","x":0.5,"y":0.25},)"
       R"("operationId":")" + id + "\"}"},
      {"twk_scroll", R"("deltaX":0,"deltaY":-3)",
       R"({"action":"scroll","arguments":{"deltaX":0,"deltaY":-3},"operationId":")" + id + "\"}"},
      {"twk_key", R"("keyCode":12,"modifiers":["command"])",
       R"({"action":"key","arguments":{"keyCode":12,"modifiers":["command"]},"operationId":")" + id + "\"}"},
      {"twk_text", R"("text":"a/b")", R"({"action":"text","arguments":{"text":"a/b"},"operationId":")" + id + "\"}"},
      {"twk_lock", "", R"({"action":"lock","arguments":{},"operationId":")" + id + "\"}"},
      {"twk_notifications_dismiss", "",
       R"({"action":"dismissNotifications","arguments":{},"operationId":")" + id + "\"}"},
      {"twk_agent_mode", R"("enabled":false)",
       R"({"action":"setAgentMode","arguments":{"enabled":false},"operationId":")" + id + "\"}"},
  };
  for (const auto& c : cases) {
    dispatch_.sent.clear();
    if (isMutation(c.tool)) {
      mutate(c.tool, c.args);
    } else {
      call(c.tool, object("{" + c.args + "}"));
    }
    ASSERT_FALSE(dispatch_.sent.empty()) << c.tool;
    EXPECT_EQ(dispatch_.sent.front().body, c.first) << c.tool;
  }
  EXPECT_EQ(std::size(cases), actions().size());
}

TEST_F(LocalMCPExecute, ChangesAndOwnReadsShareTheCallersResultChecksAndOtherReadsDoNot) {
  // Every command leaves one check behind in the context it ran under.
  int runs = 0;
  dispatch_.during = [&](const RemoteCommand&, const RemoteExecutionContext& used) {
    used.resultAuthorization->add([&runs]() -> QCoro::Task<Expected<void, RemoteError>> {
      ++runs;
      co_return Expected<void, RemoteError>();
    });
  };
  const std::string op = R"({"operationId":")" + std::string(kOperationId) + "\"";
  const std::pair<std::string, std::string> calls[] = {
      {"twk_lock", op + "}"},
      {"twk_displays", "{}"},
      {"twk_shortcuts_configure", op + R"(,"expectedRevision":"r1","changes":{"all":true}})"},
  };
  for (const auto& [tool, args] : calls) {
    SCOPED_TRACE(tool);
    const auto caller = context();
    dispatch_.sent.clear();
    runs = 0;
    call(tool, object(args), caller);
    ASSERT_EQ(dispatch_.sent.size(), 1u);
    const bool shared = dispatch_.sent[0].context.resultAuthorization == caller.resultAuthorization;
    const int runsDuringCall = runs;
    auto checks = start(caller.resultAuthorization->validate());
    drain();
    if (tool == "twk_shortcuts_configure") {
      // The read of another tool ran its check itself, on a fresh record.
      EXPECT_FALSE(shared);
      EXPECT_EQ(runsDuringCall, 1);
      EXPECT_EQ(runs, 1);
    } else {
      EXPECT_TRUE(shared);
      EXPECT_EQ(runsDuringCall, 0);
      EXPECT_EQ(runs, 1);
    }
  }
}

TEST_F(LocalMCPExecute, AFailingCheckOfAnotherToolsReadEndsTheCall) {
  dispatch_.during = [](const RemoteCommand&, const RemoteExecutionContext& used) {
    used.resultAuthorization->add([]() -> QCoro::Task<Expected<void, RemoteError>> {
      co_return Unexpected{RemoteError(RemoteFailure::sessionChanged)};
    });
  };
  const auto caller = context();
  const auto result = call("twk_shortcuts_configure",
                           object(R"({"operationId":")" + std::string(kOperationId) +
                                  R"(","expectedRevision":"r1","changes":{"all":true}})"),
                           caller);
  EXPECT_EQ(failure(result), RemoteFailure::sessionChanged);
  EXPECT_EQ(dispatch_.actions(), std::vector<std::string>{"shortcuts"});
  auto checks = start(caller.resultAuthorization->validate());
  drain();
  EXPECT_TRUE(checks->value());  // the caller's record holds nothing
}

TEST_F(LocalMCPExecute, TheContextIsCheckedAroundTheDispatch) {
  // Expiry while the dispatcher works: its result is dropped, even that of a
  // change it carried out.
  dispatch_.answer("lock", R"({"locked":true})");
  dispatch_.during = [&](const RemoteCommand&, const RemoteExecutionContext&) { clock_.advance(25s); };
  EXPECT_EQ(failure(mutate("twk_lock")), RemoteFailure::expired);
  EXPECT_EQ(dispatch_.sent.size(), 1u);

  // No longer authorised before anything is built.
  clock_.setWall(std::chrono::seconds(kNow));
  dispatch_ = {};
  refuseFromQuestion_ = 1;
  EXPECT_EQ(failure(mutate("twk_lock")), RemoteFailure::expired);
  EXPECT_TRUE(dispatch_.sent.empty());

  // An additional authority that refuses.
  refuseFromQuestion_ = 1'000'000;
  auto refusing = context();
  refusing.additionalAuthority = []() -> QCoro::Task<bool> { co_return false; };
  EXPECT_EQ(failure(call("twk_status", {}, refusing)), RemoteFailure::forbidden);
  EXPECT_TRUE(dispatch_.sent.empty());

  // The dispatcher's own failure passes unchanged.
  dispatch_.answer("lock", ToolResult(Unexpected{RemoteError(RemoteFailure::busy)}));
  EXPECT_EQ(failure(mutate("twk_lock")), RemoteFailure::busy);
}

class LocalMCPRequest : public testing::ToolCallTest {
 protected:
  ToolRun run(std::optional<std::string> operationId = std::string(kOperationId)) {
    return ToolRun{"twk_lock", {"twk_lock", "twk_status"}, context(), std::move(operationId), dispatch_.function(), {}};
  }

  ToolResult finish(QCoro::Task<ToolResult> task) {
    auto result = start(std::move(task));
    drain();
    return **result;
  }
};

TEST_F(LocalMCPRequest, RefusesWhatNoPeerCouldSend) {
  EXPECT_EQ(failure(finish(request(run(), "twk_displays", "displays", {}, false))), RemoteFailure::forbidden);
  EXPECT_EQ(failure(finish(request(run(), "twk_lock", "reboot", {}, true))), RemoteFailure::forbidden);
  EXPECT_EQ(failure(finish(request(run(std::nullopt), "twk_lock", "lock", {}, true))), RemoteFailure::protocolError);
  // The schema's own key check.
  EXPECT_EQ(failure(finish(request(run(), "twk_lock", "lock", object(R"({"x":1})"), true))),
            RemoteFailure::protocolError);
  EXPECT_EQ(failure(finish(read(run(), "twk_unlock_request"))), RemoteFailure::unsupported);
  EXPECT_TRUE(dispatch_.sent.empty());

  // A read never carries the call's operation identifier.
  EXPECT_TRUE(finish(read(run(), "twk_status")));
  EXPECT_EQ(dispatch_.bodies(), std::vector<std::string>{R"({"action":"status","arguments":{}})"});
}

TEST(LocalMCPSelected, PicksTheFirstRowWithTheTextIdentifier) {
  const auto state = object(R"({"rows":[{"id":1,"n":0},{"id":"A","n":1},{"id":"A","n":2},{"n":3}]})");
  EXPECT_EQ(selected(state, "rows", "A", "id")->at("n"), 1);
  EXPECT_EQ(selected(state, "rows", "1", "id").error(), RemoteFailure::conflict);
  EXPECT_EQ(selected(state, "rows", "a", "id").error(), RemoteFailure::conflict);
  EXPECT_EQ(selected(state, "missing", "A", "id").error(), RemoteFailure::protocolError);

  Value many = Value::array();
  for (int i = 0; i < 65; ++i) many.push_back(Value{{"id", "A"}});
  EXPECT_EQ(selected(Object{{"rows", many}}, "rows", "A", "id").error(), RemoteFailure::protocolError);
}

}  // namespace
}  // namespace tw::LocalMCPTools
