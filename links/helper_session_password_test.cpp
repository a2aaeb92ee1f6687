#include "links/helper_session_password.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tw {
namespace {

bool allZero(const char* bytes, size_t size) {
  return std::all_of(bytes, bytes + size, [](char c) { return c == 0; });
}

TEST(HelperSessionPassword, TakingZeroesTheCallersBufferAndMovingLeavesNothingBehind) {
  // Long enough to live on the heap, where the buffer stays after clear().
  std::string typed = "correct horse battery staple\n";
  const char* buffer = typed.data();
  const size_t capacity = typed.capacity();

  auto password = HelperSessionPassword::taking(typed);
  EXPECT_TRUE(typed.empty());
  EXPECT_EQ(typed.data(), buffer);
  EXPECT_TRUE(allZero(buffer, capacity));
  EXPECT_EQ(password.bytes(), "correct horse battery staple\n");

  HelperSessionPassword moved = std::move(password);
  EXPECT_TRUE(password.empty());  // NOLINT(bugprone-use-after-move): moving must empty it
  EXPECT_EQ(moved.size(), 29u);
  moved.wipe();
  EXPECT_TRUE(moved.empty());
}

}  // namespace
}  // namespace tw
