#pragma once

// A recording stand-in for the native control dispatcher and a fixture that
// runs tool calls against it on the test's main loop with a manual clock.

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "remote/protocol/remote_canonical_json.hpp"
#include "remote/tools/local_mcp_dispatch.hpp"
#include "remote/tools/local_mcp_execute.hpp"
#include "remote/tools/local_mcp_tool_table.hpp"

namespace tw::LocalMCPTools::testing {

constexpr std::string_view kOperationId = "0f8fad5b-d9cb-469f-a165-70867728950e";

inline Object object(std::string_view text) { return Value::parse(text).get<Object>(); }

// The command as the dispatcher received it, written back compactly with
// sorted keys, and the context it ran under.
struct SentCommand {
  std::string body;
  std::string action;
  RemoteExecutionContext context;
};

// Answers each command from a script: `respond` when set, else the queue of
// answers of its action (the last one repeats), else {}. `during` runs while
// the command is "carried out" (to move the clock, or add result checks).
class RecordingDispatch {
 public:
  std::function<ToolResult(const RemoteCommand&)> respond;
  std::function<void(const RemoteCommand&, const RemoteExecutionContext&)> during;
  std::vector<SentCommand> sent;

  void answer(const std::string& action, ToolResult result) { answers_[action].push_back(std::move(result)); }
  void answer(const std::string& action, std::string_view json) { answer(action, ToolResult(object(json))); }

  Dispatch function() {
    return [self = this](RemoteCommand command, RemoteExecutionContext context) {
      return self->run(std::move(command), std::move(context));
    };
  }

  std::vector<std::string> actions() const {
    std::vector<std::string> names;
    for (const auto& command : sent) names.push_back(command.action);
    return names;
  }
  std::vector<std::string> bodies() const {
    std::vector<std::string> texts;
    for (const auto& command : sent) texts.push_back(command.body);
    return texts;
  }

 private:
  QCoro::Task<ToolResult> run(RemoteCommand command, RemoteExecutionContext context) {
    Value body{{"action", command.action}, {"arguments", Value(command.arguments)}};
    if (command.operationId) body["operationId"] = *command.operationId;
    sent.push_back({RemoteCanonicalJSON::encode(body).value(), command.action, context});
    if (during) during(command, context);
    if (respond) co_return respond(command);
    auto queue = answers_.find(command.action);
    if (queue == answers_.end() || queue->second.empty()) co_return ToolResult(Object{});
    ToolResult next = queue->second.front();
    if (queue->second.size() > 1) queue->second.pop_front();
    co_return next;
  }

  std::map<std::string, std::deque<ToolResult>> answers_;
};

// Every tool of the table approved.
inline std::set<std::string> allTools() {
  std::set<std::string> tools;
  for (const auto name : names()) tools.emplace(name);
  return tools;
}

class ToolCallTest : public tw::testing::EventLoopTest {
 protected:
  static constexpr int64_t kNow = 1'700'000'000;

  void SetUp() override {
    EventLoopTest::SetUp();
    clock_.setWall(std::chrono::seconds(kNow));
  }

  // The session's context: current for 25 s, asking `stillAuthorized_`.
  RemoteExecutionContext context() {
    RemoteExecutionContext made;
    made.peer = "local-peer";
    made.expiresAt = kNow + 25;
    made.stillAuthorized = [this]() -> QCoro::Task<bool> {
      ++authorityQuestions_;
      co_return authorityQuestions_ < refuseFromQuestion_;
    };
    made.clock = &clock_;
    return made;
  }

  ToolResult call(std::string name, Object args, std::set<std::string> authorized = allTools()) {
    return call(std::move(name), std::move(args), context(), std::move(authorized));
  }
  ToolResult call(std::string name, Object args, RemoteExecutionContext context,
                  std::set<std::string> authorized = allTools()) {
    auto result = start(execute(std::move(name), std::move(args), std::move(context), std::move(authorized),
                                dispatch_.function(), {}));
    drain();
    EXPECT_TRUE(result->has_value()) << "the call did not finish";
    return result->has_value() ? **result : ToolResult(Unexpected{RemoteError(RemoteFailure::indeterminate)});
  }
  // A call with a valid "operationId" in front of `members`.
  ToolResult mutate(std::string name, std::string_view members = "") {
    return call(std::move(name), object(R"({"operationId":")" + std::string(kOperationId) + "\"" +
                                        (members.empty() ? "" : ",") + std::string(members) + "}"));
  }

  static std::optional<RemoteFailure> failure(const ToolResult& result) {
    if (result) return std::nullopt;
    return result.error().failure().value_or(RemoteFailure::indeterminate);
  }

  RecordingDispatch dispatch_;
  int authorityQuestions_ = 0;
  int refuseFromQuestion_ = 1'000'000;  // the first question answered "no"
};

}  // namespace tw::LocalMCPTools::testing
