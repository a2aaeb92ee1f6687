#include "platform/mac/services/notification_center.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tw::platform {
namespace {

TEST(NotificationCenter, DeliversByNameWhileTheObserverLives) {
  NotificationCenter center;
  std::vector<std::string> heard;
  auto context = std::make_unique<QObject>();
  center.observe("a", context.get(), [&] { heard.push_back("first a"); });
  center.observe("b", context.get(), [&] { heard.push_back("b"); });
  center.observe("a", context.get(), [&] { heard.push_back("second a"); });

  center.post("a");
  center.post("c");
  EXPECT_EQ(heard, (std::vector<std::string>{"first a", "second a"}));

  context.reset();
  center.post("a");
  center.post("b");
  EXPECT_EQ(heard.size(), 2U);
}

}  // namespace
}  // namespace tw::platform
