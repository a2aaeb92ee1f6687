#include <gtest/gtest.h>

#include "base/quorvane_error.hpp"
#include "rpc/display_sleep_command.hpp"

namespace tw {
namespace {

RPCRequest request(std::string operation, std::optional<int64_t> version, std::optional<std::string> token) {
  RPCRequest r;
  r.operation = std::move(operation);
  r.protocolVersion = version;
  r.token = std::move(token);
  return r;
}

TEST(DisplaySleepCommandTest, RefusesAnyOtherRequestWithoutRunning) {
  const RPCRequest refused[] = {
      request("setDisplayBlanking", std::nullopt, "on"), request("setDisplayBlanking", 1, "on"),
      request("setDisplayBlanking", 3, "off"),           request("setDisplayBlanking", 2, std::nullopt),
      request("setDisplayBlanking", 2, ""),              request("setDisplayBlanking", 2, "ON"),
      request("setDisplayBlanking", 2, "toggle"),        request("hello", 2, "on"),
  };
  for (const RPCRequest& r : refused) {
    int runs = 0;
    try {
      DisplaySleepCommand::execute(r, [&] { ++runs; });
      ADD_FAILURE() << json::encode(r) << " was served";
    } catch (const QuorvaneError& e) {
      EXPECT_EQ(e.message, "화면 끄기를 사용하려면 이 Mac의 앱을 업데이트해 주세요.");
    }
    EXPECT_EQ(runs, 0);
  }
}

TEST(DisplaySleepCommandTest, RunsOnceAndAcknowledgesOrPassesTheRunErrorOn) {
  int runs = 0;
  const RPCResponse reply = DisplaySleepCommand::execute(request("setDisplayBlanking", 2, "off"), [&] { ++runs; });
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(json::encode(reply, DateForm::iso8601), R"({"ok":true,"details":"display-blanking-applied-v1"})");

  try {
    DisplaySleepCommand::execute(request("setDisplayBlanking", 2, "on"), [] { throw QuorvaneError("gamma"); });
    ADD_FAILURE() << "no error";
  } catch (const QuorvaneError& e) {
    EXPECT_EQ(e.message, "gamma");
  }
}

}  // namespace
}  // namespace tw
