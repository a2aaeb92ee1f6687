#include "remote/protocol/remote_failure.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tw {
namespace {

// The wire names in declaration order.
TEST(RemoteFailure, EveryCaseTravelsAsItsNameAndBack) {
  const std::string names[] = {
      "sessionChanged", "protocolError", "forbidden",     "expired",
      "replay",         "limited",       "offline",       "storage",
      "unsupported",    "authenticationRequired",         "conflict",
      "indeterminate",  "operationAlreadyCompleted",      "permissionRequired",
      "busy",
  };
  for (size_t i = 0; i < std::size(names); ++i) {
    const auto failure = remoteFailureFromRawValue(names[i]);
    ASSERT_TRUE(failure) << names[i];
    EXPECT_EQ(static_cast<size_t>(*failure), i) << names[i];
    EXPECT_EQ(rawValue(*failure), names[i]);
  }
  EXPECT_EQ(std::size(remoteFailureNames), std::size(names));
}

TEST(RemoteFailure, OnlyTheExactNamesAreFailures) {
  for (const char* text : {"", "Forbidden", "BUSY", " busy", "busy ", "indeterminate\n", "unknown"}) {
    EXPECT_EQ(remoteFailureFromRawValue(text), std::nullopt) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace tw
