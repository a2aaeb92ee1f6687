#include "remote/host/remote_console_scope.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

using State = RemoteConsoleScope::State;

TEST(RemoteConsoleScope, WhatEachStatePermits) {
  struct Row {
    State state;
    std::string sessionID;
    bool gui;
    bool recovery;
  };
  const Row rows[] = {
      {State::unlocked, "", false, false},        {State::unlocked, "session", true, true},
      {State::locked, "session", false, true},    {State::locked, "", false, false},
      {State::loginWindow, "session", false, false}, {State::unknown, "session", false, false},
  };
  for (const auto& row : rows) {
    const RemoteConsoleScope scope{501, row.sessionID, row.state, "epoch", 7, false};
    EXPECT_EQ(scope.permitsGUI(), row.gui) << rawValue(row.state) << " '" << row.sessionID << "'";
    EXPECT_EQ(scope.permitsRecovery(), row.recovery) << rawValue(row.state) << " '" << row.sessionID << "'";
  }
}

TEST(RemoteConsoleScope, StateTravelsAsItsExactRawText) {
  for (const auto& [state, raw] : remoteConsoleStateNames) {
    EXPECT_EQ(remoteConsoleStateFromRawValue(raw), state);
    EXPECT_EQ(json::Coding<State>::encode(state), std::string(raw));
    EXPECT_EQ(json::Coding<State>::decode(json::Json(std::string(raw))), state);
  }
  for (const char* other : {"Unlocked", "", "locked ", "login_window"}) {
    EXPECT_EQ(remoteConsoleStateFromRawValue(other), std::nullopt) << other;
  }
  EXPECT_THROW(json::Coding<State>::decode(json::Json("Locked")), json::DecodeError);
}

TEST(RemoteConsoleScope, EqualOnlyWhenAllSixFieldsAre) {
  const RemoteConsoleScope base{501, "session", State::locked, "epoch", 7, true};
  EXPECT_EQ(base, base);
  auto withoutAudit = base;
  withoutAudit.auditID.reset();
  EXPECT_NE(base, withoutAudit);
  auto zeroAudit = base;
  zeroAudit.auditID = 0;
  EXPECT_NE(zeroAudit, withoutAudit);

  auto other = base;
  other.userID = 502;
  EXPECT_NE(base, other);
  other = base;
  other.sessionID = "session2";
  EXPECT_NE(base, other);
  other = base;
  other.state = State::unlocked;
  EXPECT_NE(base, other);
  other = base;
  other.epoch = "epoch2";
  EXPECT_NE(base, other);
  other = base;
  other.confirmedLock = false;
  EXPECT_NE(base, other);
}

}  // namespace
}  // namespace tw
