#include "app/shell/peer_modes.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "controller/model/testing_model.hpp"

namespace tw {
namespace {

class PeerModesTest : public testing::ModelTest {
 protected:
  std::optional<int> addPeer(QuorvaneModel& model, const std::vector<std::string>& options) {
    std::vector<std::string> arguments{"Tarnwick"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return PeerModes::addPeer(model, arguments, [this](std::string_view bytes) { err_ += bytes; });
  }
  std::string err_;
};

TEST_F(PeerModesTest, OnlyTheFirstOccurrenceWithAnArgumentApplies) {
  auto& model = make();
  EXPECT_EQ(addPeer(model, {"--inspect"}), std::nullopt);
  EXPECT_EQ(addPeer(model, {"--inspect", "--add-peer"}), std::nullopt);
  EXPECT_EQ(addPeer(model, {"--add-peer", "a@b", "--add-peer", "c@d"}), 0);
  ASSERT_EQ(model.peers->size(), 1u);
  EXPECT_EQ(model.peers->front().address, "a@b");
  EXPECT_EQ(model.peers->front().label, "--add-peer");
  EXPECT_EQ(err_, "");
}

TEST_F(PeerModesTest, APeerThatCouldNotBeSavedIsAFailure) {
  // The preferences file cannot be replaced while a folder stands in its place.
  std::filesystem::create_directories(std::filesystem::path(storage_) / "preferences.json" / "x");
  auto& model = make();
  EXPECT_EQ(addPeer(model, {"--add-peer", "ops@studio.local"}), 1);
  EXPECT_FALSE(err_.empty());
  EXPECT_EQ(err_.back(), '\n');
}

}  // namespace
}  // namespace tw
