#include "platform/sim/apps/sim_pasteboard.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/sim/cli/testing_sim_mac.hpp"

namespace tw::platform::sim {
namespace {

class SimPasteboardTest : public testing::SimMacTest {};

TEST_F(SimPasteboardTest, WhatIsPutThereIsWhatShowPrintsByteForByte) {
  const SimHome mac(home());
  EXPECT_EQ(pasteboardText(mac).value(), "");
  EXPECT_EQ(command({"pasteboard", "show"}).out, "");

  const std::string copied = "{\"phase\":\"challenge\",\"url\":\"https://relay.example/a\"}\n";
  ASSERT_TRUE(putPasteboardText(mac, copied));
  EXPECT_EQ(pasteboardText(mac).value(), copied);
  const auto shown = command({"pasteboard", "show"});
  EXPECT_EQ(shown.exit, 0);
  EXPECT_EQ(shown.out, copied);

  struct stat info{};
  ASSERT_EQ(::stat(mac.path(kPasteboardFile).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  ASSERT_TRUE(putPasteboardText(mac, "한글 둘째"));
  EXPECT_EQ(pasteboardText(mac).value(), "한글 둘째");
  ASSERT_TRUE(clearPasteboard(mac));
  EXPECT_EQ(pasteboardText(mac).value(), "");
  EXPECT_EQ(command({"pasteboard", "show", "extra"}).exit, 2);
}

}  // namespace
}  // namespace tw::platform::sim
