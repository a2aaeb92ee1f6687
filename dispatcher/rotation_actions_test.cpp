#include "dispatcher/rotation_actions.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "controller/model/quorvane_model.hpp"
#include "controller/settings/display_settings_model.hpp"
#include "dispatcher/testing_helper_reads.hpp"

namespace tw::testing {
namespace {

class RotationActionsTest : public HelperReadTest {
 protected:
  // The rotation of `count` upright displays.
  static RemoteJSON::Value expected(size_t count) {
    RemoteJSON::Value displays = RemoteJSON::Value::array();
    for (size_t index = 0; index < count; ++index) {
      char uuid[40];
      std::snprintf(uuid, sizeof uuid, "00000000-0000-4000-8000-%012zu", index + 1);
      displays.push_back({{"uuid", uuid}, {"number", 100 + index}, {"degrees", 0}});
    }
    return {{"machineID", "MAC-1"}, {"displays", std::move(displays)}};
  }
  // A baseline save, the one rotation write that needs no approval.
  static RemoteCommand setRotation(RemoteJSON::Value change, RemoteJSON::Value seen) {
    return mutation("setRotation", {{"change", std::move(change)}, {"expected", std::move(seen)}});
  }
};

TEST_F(RotationActionsTest, TheReadAsksForTheRotationAloneAndAnswersTheSnapshot) {
  reply_.rotation = DisplayRotationSnapshot{"MAC-1", {{"00000000-0000-4000-8000-000000000001", 100, 90}}};
  auto dispatcher = this->dispatcher();
  const Result result = run(dispatcher->execute(command("rotation"), context()));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(RemoteJSON::Value(*result), RemoteJSON::Value::parse(R"({"machineID":"MAC-1",
      "displays":[{"uuid":"00000000-0000-4000-8000-000000000001","number":100,"degrees":90}]})"));
  EXPECT_EQ(askedOnce(), json::Json::parse(R"({"operation":"screenRotation"})"));

  for (const RPCResponse& reply : {RPCResponse{.ok = true}, RPCResponse{.ok = false, .rotation = reply_.rotation}}) {
    reply_ = reply;
    auto again = this->dispatcher();
    const Result refused = run(again->execute(command("rotation"), context()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), RemoteFailure::indeterminate);
  }
}

// Refusals of the routing: the claim is never raised, and the helper never asked.
TEST_F(RotationActionsTest, AWriteTheDeskCannotTakeIsRefusedBeforeTheClaim) {
  const RemoteJSON::Value baseline = {{"action", "saveBaseline"}};
  const struct {
    const char* name;
    RemoteCommand command;
    bool draft;
  } rows[] = {
      {"33 displays", setRotation(baseline, expected(33)), false},
      {"a change with a key of its own", setRotation({{"action", "saveBaseline"}, {"mode", 1}}, expected(1)), false},
      {"an expectation with a key of its own",
       setRotation(baseline, [] {
         auto seen = expected(1);
         seen["capturedAt"] = 0;
         return seen;
       }()),
       false},
      {"a user draft", setRotation(baseline, expected(1)), true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.draft) model_->displaySettings().committed.targetMMPerPoint = 0.25;
    auto dispatcher = this->dispatcher();
    const Result result = run(dispatcher->execute(row.command, context()));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), RemoteFailure::protocolError);
    EXPECT_EQ(busyWrites_, 0);
    EXPECT_TRUE(asked_.empty());
    EXPECT_TRUE(leaseFiles().empty());
  }
}

}  // namespace
}  // namespace tw::testing
