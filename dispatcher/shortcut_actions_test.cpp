#include "dispatcher/shortcut_actions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "contracts/shortcut_settings_store.hpp"
#include "controller/model/quorvane_model.hpp"
#include "dispatcher/testing_desk_settings.hpp"
#include "dispatcher/testing_dispatcher.hpp"
#include "platform/mac/services/distributed_center.hpp"
#include "platform/runtime/clock/uptime_seconds.hpp"
#include "platform/runtime/files/atomic_write.hpp"
#include "platform/runtime/files/private_directory.hpp"
#include "platform/runtime/files/run_folder.hpp"
#include "remote/protocol/remote_bytes.hpp"

namespace tw::testing {
namespace {

constexpr const char* kNotice = "com.vesk.Quorvane.powerPolicyChanged";
constexpr const char* kAgent = "2c5f39cb-3fb2-42e3-994a-1127e4ddb538";

class ShortcutActionsTest : public DispatcherTest {
 protected:
  void SetUp() override {
    DispatcherTest::SetUp();
    // A local agent whose authority is on record: the permit of a write
    // passes its re-check when the store writes.
    authority_ = RemoteBytes::id(std::vector<uint8_t>{4, 2, 4, 2});
    ASSERT_TRUE(platform::makePrivateDirectory((directory_ / "local-authorities").string()));
    ASSERT_TRUE(
        platform::writeFileAtomically((directory_ / "local-authorities" / kAgent).string(), *authority_, 0600));
    const auto bus = platform::notificationBusFolder();
    ASSERT_TRUE(bus);
    listener_ = std::make_unique<platform::DistributedCenter>(*bus, clock_);
    ASSERT_TRUE(listener_->observe(kNotice, [this](const platform::DistributedNotification& notification) {
      heard_.push_back(notification);
    }));
  }
  void TearDown() override {
    listener_.reset();
    DispatcherTest::TearDown();
  }

  Result execute(const RemoteCommand& command) {
    RemoteExecutionContext agent = context();
    agent.localAuthorityID = kAgent;
    agent.monotonicDeadline = platform::uptimeSeconds(clock_) + 60;
    auto dispatcher = dispatcherWith(bridge_);
    return run(dispatcher->execute(command, agent));
  }

  ShortcutSettingsStore store() const { return ShortcutSettingsStore(storage_); }
  std::string revision() const {
    const auto snapshot = store().snapshot();
    EXPECT_TRUE(snapshot) << snapshot.error().message;
    return snapshot ? snapshot->revision : std::string();
  }

  static RemoteCommand setShortcuts(RemoteJSON::Value expected, RemoteJSON::Value changes) {
    return mutation("setShortcuts", {{"expected", std::move(expected)}, {"changes", std::move(changes)}});
  }

  std::shared_ptr<FakeSettingsBridge> bridge_ = std::make_shared<FakeSettingsBridge>();
  std::unique_ptr<platform::DistributedCenter> listener_;
  std::vector<platform::DistributedNotification> heard_;
};

TEST_F(ShortcutActionsTest, TheReadAnswersEverySwitchWithTheStoredRevision) {
  // The file holds one switch; the others read as their defaults.
  ASSERT_TRUE(store().edit({{ShortcutSetting::focus, true}}));
  const Result result = execute(command("shortcuts"));
  ASSERT_TRUE(result) << result.error();
  const auto snapshot = store().snapshot();
  ASSERT_TRUE(snapshot);
  RemoteJSON::Value values = RemoteJSON::Value::object();
  for (const auto& [name, on] : snapshot->values) values[name] = on;
  EXPECT_EQ(RemoteJSON::Value(*result), RemoteJSON::Value({{"revision", snapshot->revision}, {"values", values}}));
  EXPECT_EQ(result->at("values").size(), 7u);
  EXPECT_EQ(result->at("values").at("focus"), true);
  ASSERT_EQ(bridge_->checks.size(), 1u);
  EXPECT_EQ(bridge_->checks[0].action, "shortcuts");
  EXPECT_TRUE(bridge_->checks[0].fields.empty());
}

TEST_F(ShortcutActionsTest, AnEditOfTheWrongShapeIsAProtocolError) {
  const std::string current = revision();
  RemoteJSON::Value eight = RemoteJSON::Value::object();
  for (const char* name : {"local", "all", "focus", "arrows", "reset", "dismiss", "dismissControlEscape", "extra"}) {
    eight[name] = true;
  }
  const struct {
    const char* name;
    RemoteCommand command;
  } rows[] = {
      {"eight entries", setShortcuts(current, eight)},
      {"a number for a switch", setShortcuts(current, {{"focus", 1}})},
      {"an expectation of 63 characters", setShortcuts(current.substr(1), {{"focus", true}})},
      {"an expectation of 65 characters", setShortcuts(current + "0", {{"focus", true}})},
      {"no changes", setShortcuts(current, RemoteJSON::Value::object())},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Result result = execute(row.command);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), RemoteFailure::protocolError);
  }
  EXPECT_EQ(revision(), current);
  EXPECT_TRUE(leaseFiles().empty());
}

TEST_F(ShortcutActionsTest, AStaleExpectationIsAConflictAndLeavesNoLease) {
  const std::string current = revision();
  std::string stale = current;
  stale[0] = stale[0] == '0' ? '1' : '0';
  const Result result = execute(setShortcuts(stale, {{"focus", true}}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), RemoteFailure::conflict);
  EXPECT_EQ(std::count(exits_.begin(), exits_.end(), "lease"), 1) << "the permit was issued and its lease removed";
  EXPECT_TRUE(leaseFiles().empty());
  EXPECT_EQ(revision(), current);
}

// The grant is checked when the permit is issued and again when the store
// writes: withdrawn in between, nothing is written and nobody is told.
TEST_F(ShortcutActionsTest, AGrantWithdrawnBeforeTheWriteWritesNothing) {
  const std::string current = revision();
  bridge_->withdrawnFrom = 2;
  const Result result = execute(setShortcuts(current, {{"focus", true}, {"reset", false}}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), RemoteFailure::forbidden);
  ASSERT_EQ(bridge_->checks.size(), 2u);
  EXPECT_EQ(bridge_->checks[1].action, "setShortcuts");
  EXPECT_EQ(bridge_->checks[1].fields, (std::set<std::string>{"focus", "reset"}));
  EXPECT_EQ(revision(), current);
  EXPECT_TRUE(leaseFiles().empty());
  drain();
  EXPECT_TRUE(heard_.empty());
}

TEST_F(ShortcutActionsTest, AnEditIsWrittenAnnouncedOnceAndAnsweredWithTheNewRevision) {
  const std::string current = revision();
  const Result result = execute(setShortcuts(current, {{"focus", true}, {"local", false}}));
  ASSERT_TRUE(result) << result.error();
  const auto after = store().snapshot();
  ASSERT_TRUE(after);
  EXPECT_NE(after->revision, current);
  EXPECT_EQ(result->at("revision"), after->revision);
  EXPECT_EQ(result->at("values").at("focus"), true);
  EXPECT_EQ(result->at("values").at("local"), false);
  EXPECT_EQ(result->at("values").size(), 7u);
  EXPECT_TRUE(leaseFiles().empty());

  ASSERT_TRUE(spinUntil([&] { return !heard_.empty(); }));
  drain();
  ASSERT_EQ(heard_.size(), 1u);
  EXPECT_FALSE(heard_[0].object);
  EXPECT_TRUE(heard_[0].userInfo.empty());
}

}  // namespace
}  // namespace tw::testing
