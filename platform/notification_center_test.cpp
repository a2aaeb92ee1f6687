#include "platform/notification_center.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw::platform {
namespace {

TEST(NotificationCenter, PostsReachObserversOfTheNameWhileTheirTokensLive) {
  NotificationCenter center;
  std::vector<std::string> heard;
  auto first = center.observe("a", [&] { heard.push_back("first"); });
  auto other = center.observe("b", [&] { heard.push_back("other"); });
  auto second = center.observe("a", [&] { heard.push_back("second"); });

  center.post("a");
  EXPECT_EQ(heard, (std::vector<std::string>{"first", "second"}));

  first.reset();
  heard.clear();
  center.post("a");
  EXPECT_EQ(heard, (std::vector<std::string>{"second"}));
}

TEST(NotificationCenter, AHandlerMayEndItsOwnObservation) {
  NotificationCenter center;
  int calls = 0;
  NotificationCenter::ObserverToken token;
  token = center.observe("once", [&] {
    ++calls;
    token.reset();
  });
  center.post("once");
  center.post("once");
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace tw::platform
