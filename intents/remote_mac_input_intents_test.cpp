#include "intents/remote_mac_input_intents.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(RemoteMacInputIntents, ModifiersSplitAtEveryCommaAndKeepEveryPiece) {
  struct Case {
    std::string text;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"", {}},
      {"shift,command", {"shift", "command"}},
      {"shift, command", {"shift", " command"}},
      {"Shift,", {"Shift", ""}},
      {",,", {"", "", ""}},
      {"shift,shift", {"shift", "shift"}},
      {"option", {"option"}},
  };
  for (const auto& row : cases) EXPECT_EQ(modifierList(row.text), row.pieces) << "'" << row.text << "'";
}

}  // namespace
}  // namespace tw
