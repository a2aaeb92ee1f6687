#pragma once

// A local control session over fake operations that count their calls, in a
// control directory of real files (the consent generation and the local
// authority file its approval names), with a main loop and a manual clock.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <coroutine>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/files/atomic_write.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "remote/local/local_control_session.hpp"

namespace tw::testing {

using namespace std::chrono_literals;
using Json = LocalControlSession::Json;

inline constexpr std::string_view kSessionGeneration = "6F1C1E44-3C0B-4B8E-9E22-0C1D2E3F4A5B";
inline constexpr std::string_view kSessionAuthorityID = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
inline constexpr std::string_view kSessionTag = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWY";

// The n-th request id: a lower-case version-4 UUID.
inline std::string sessionRequestID(int n) {
  char text[37];
  std::snprintf(text, sizeof(text), "00000000-0000-4000-8000-%012d", n);
  return text;
}

inline std::string sessionMessage(const Json& object) { return object.dump(); }

inline Json sessionRequest(std::string_view kind, const std::string& id, Json extra = Json::object()) {
  Json request{{"v", 1}, {"id", id}, {"kind", kind}};
  request.update(extra);
  return request;
}

inline std::string sessionErrorReply(const std::string& id, std::string_view code) {
  return R"({"error":")" + std::string(code) + R"(","id":")" + id + R"(","ok":false,"v":1})";
}

// A session over fake operations that count their calls, in a control
// directory of real files: the consent generation and the local authority
// file that its approval names.
class LocalControlSessionFixture : public EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    clock_.setWall(1'700'000'000'000ms);
    control_ = dir_.path().toStdString() + "/remote-host/com.vesk.Quorvane";
    std::filesystem::create_directories(control_ + "/local-authorities");
    ASSERT_TRUE(platform::writeFileAtomically(control_ + "/remote-consent-generation", kSessionGeneration, 0600));
    ASSERT_TRUE(platform::writeFileAtomically(authorityFile(), kSessionTag, 0600));
    session_ = make();
  }

  std::string authorityFile() const { return control_ + "/local-authorities/" + std::string(kSessionAuthorityID); }

  std::shared_ptr<LocalControlSession> make() {
    LocalControlSession::Operations operations;
    operations.validate = [this](const std::string&, const Json& args) -> Expected<Json, RemoteError> {
      validations_++;
      return args;
    };
    operations.authorize = [this](const std::string&, const Json&, const RemoteExecutionContext&,
                                  const LocalControlSession::Tools&) -> Expected<void, RemoteError> {
      authorizations_++;
      return {};
    };
    operations.execute = [this](std::string name, Json args, RemoteExecutionContext context,
                                LocalControlSession::Tools) { return runTool(this, std::move(name), std::move(args), context); };
    operations.connected = [this] { return connected_; };
    operations.console = [this] { return console_; };
    operations.send = [this](std::string_view frame) -> Expected<void, ControllerSocketError> {
      if (failSends_) return Unexpected{ControllerSocketError{"broken"}};
      sent_.emplace_back(frame);
      return {};
    };
    operations.disconnect = [this] { disconnects_++; };
    operations.cleanup = [this] { cleanups_++; };
    const std::string directory = control_ + "/local-active-connections/" + sessionRequestID(999);
    if (!operations_) {
      operations_ = std::make_shared<RemoteOperationLedger>(operationLedgerDirectory());
      std::vector<uint8_t> key(32, 0x01);
      key_ = std::make_shared<const platform::crypto::SecretBytes>(key);
    }
    auto made = LocalControlSession::create(directory, operationPeer(), operations_, key_, operations, queue_, clock_);
    EXPECT_TRUE(made);
    return made ? *made : nullptr;
  }

  // Feeds one message and runs the loop until the session has handled it.
  void accept(const std::string& text) {
    auto handled = std::make_shared<bool>(false);
    [](std::shared_ptr<LocalControlSession> session, std::string text, std::shared_ptr<bool> done) -> QCoro::Task<> {
      co_await session->accept(std::move(text));
      *done = true;
    }(session_, text, handled);
    ASSERT_TRUE(spinUntil([&] { return *handled; }));
  }
  // The reply to `request`, or "" when nothing was sent.
  std::string answer(const Json& request) {
    const size_t before = sent_.size();
    accept(sessionMessage(request));
    return sent_.size() > before ? sent_.back() : "";
  }

  Expected<void, RemoteError> approve(LocalControlSession::Approval approval) {
    auto result = start(session_->approve(std::move(approval)));
    EXPECT_TRUE(spinUntil([&] { return result->has_value(); }));
    return result->has_value() ? **result : Expected<void, RemoteError>(Unexpected{RemoteError(RemoteFailure::busy)});
  }
  LocalControlSession::Approval approval(LocalControlSession::Tools tools = {"b", "a"}) const {
    return {std::move(tools), console_, std::string(kSessionGeneration), std::string(kSessionAuthorityID),
            std::string(kSessionTag), std::nullopt, std::nullopt};
  }
  // Greeted with id 1 and approved.
  void approved(LocalControlSession::Approval given) {
    ASSERT_NE(answer(sessionRequest("hello", sessionRequestID(1))), "");
    ASSERT_TRUE(approve(std::move(given)));
  }
  void approved() { approved(approval()); }

  std::string operationLedgerDirectory() const { return control_ + "/local-operation-reservations/" + operationPeer(); }
  static std::string operationPeer() { return std::string(43, 'A'); }

  // A call of `name` on the n-th id, due `after` from now.
  Json callRequest(int n, std::string_view name, Json args = Json::object(), int64_t after = 5'000) const {
    return sessionRequest("call", sessionRequestID(n), {{"name", name}, {"args", std::move(args)}, {"deadlineMs", nowMs() + after}});
  }
  // Runs the loop until the reply to the n-th id has been sent, and gives it.
  std::string replyTo(int n) {
    const std::string id = "\"id\":\"" + sessionRequestID(n) + "\"";
    std::string found;
    spinUntil([&] {
      for (const auto& frame : sent_) {
        if (frame.find(id) != std::string::npos) found = frame;
      }
      return !found.empty();
    });
    return found;
  }
  size_t repliesTo(int n) const {
    const std::string id = "\"id\":\"" + sessionRequestID(n) + "\"";
    return static_cast<size_t>(std::count_if(sent_.begin(), sent_.end(), [&](const std::string& frame) {
      return frame.find(id) != std::string::npos;
    }));
  }
  // Lets every held tool run on.
  void release() {
    holding_ = false;
    for (auto handle : std::exchange(held_, {})) handle.resume();
  }

  int64_t nowMs() const { return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.wallNow()).count(); }

  QTemporaryDir dir_;
  std::string control_;
  platform::SerialQueue queue_{"local-control-test-ledger"};
  RemoteConsoleScope console_{501, "9A1E4C7B-2D3F-4A5B-8C6D-7E8F9A0B1C2D", RemoteConsoleScope::State::unlocked, "AAAAAQ.100007", 100007,
                              false};
  bool connected_ = true;
  bool failSends_ = false;
  int validations_ = 0;
  int disconnects_ = 0;
  int cleanups_ = 0;
  std::vector<std::string> sent_;
  std::shared_ptr<RemoteOperationLedger> operations_;
  std::shared_ptr<const platform::crypto::SecretBytes> key_;
  // The fake tool: every run is counted with its context; while `holding_`
  // it waits for release() before it answers `tool_`.
  int authorizations_ = 0;
  int executions_ = 0;
  std::vector<RemoteExecutionContext> contexts_;
  bool holding_ = false;
  std::vector<std::coroutine_handle<>> held_;
  std::function<Expected<Json, RemoteError>(const std::string& name, const Json& args)> tool_ =
      [](const std::string& name, const Json&) -> Expected<Json, RemoteError> { return Json{{"ran", name}}; };
  std::shared_ptr<LocalControlSession> session_;

 private:
  struct Held {
    LocalControlSessionFixture* fixture;
    bool await_ready() const { return false; }
    void await_suspend(std::coroutine_handle<> handle) { fixture->held_.push_back(handle); }
    void await_resume() const {}
  };
  static QCoro::Task<Expected<Json, RemoteError>> runTool(LocalControlSessionFixture* self, std::string name, Json args,
                                                         RemoteExecutionContext context) {
    self->executions_++;
    self->contexts_.push_back(context);
    if (self->holding_) co_await Held{self};
    co_return self->tool_(name, args);
  }
};

}  // namespace tw::testing
