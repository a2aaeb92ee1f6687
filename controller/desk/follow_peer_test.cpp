#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "controller/model/quorvane_model.hpp"
#include "controller/model/testing_model.hpp"
#include "platform/runtime/files/file_contents.hpp"

namespace tw::testing {
namespace {

class FollowPeer : public ModelTest {
 protected:
  std::optional<std::string> link() const {
    auto bytes = platform::readFileContents(storage_ + "/desk-link.json");
    return bytes ? std::optional<std::string>(*bytes) : std::nullopt;
  }
};

TEST_F(FollowPeer, AnAcceptedAddressIsFollowedAtOnceAndRecordedForTheNextStart) {
  for (const std::string address : {"user@[fe80::1]", "mac-2.local"}) {
    SCOPED_TRACE(address);
    auto& model = make();
    ASSERT_TRUE(model.followPeer(address, {}));
    EXPECT_EQ(model.coordinatorAddress, address);
    EXPECT_EQ(link(), "{\"address\":\"" + address + "\"}");
    EXPECT_EQ(make().coordinatorAddress, address);
  }
  // The current names go to the preferences with the link.
  EXPECT_TRUE(std::filesystem::exists(storage_ + "/preferences.json"));
}

TEST_F(FollowPeer, AnAddressSshCouldMisreadIsRefusedAndChangesNothing) {
  write("desk-link.json", "{\"address\":\"old.local\"}");
  for (const std::string address : {"a b", "a/b", "", "-oProxyCommand=x"}) {
    SCOPED_TRACE(address);
    auto& model = make();
    const auto followed = model.followPeer(address, {});
    ASSERT_FALSE(followed);
    EXPECT_EQ(followed.error().errorDescription(), "유효하지 않은 Mac 주소입니다.");
    EXPECT_EQ(model.coordinatorAddress, "old.local");
    EXPECT_EQ(link(), "{\"address\":\"old.local\"}");
  }
}

TEST_F(FollowPeer, AnEditWaitingAtTheCoordinatorComesFirst) {
  auto& model = make();
  model.pendingDeskEdit = PendingDeskEdit{.address = "hub.local"};
  const auto followed = model.followPeer("mac-2.local", {});
  ASSERT_FALSE(followed);
  EXPECT_EQ(followed.error().errorDescription(), "진행 중인 배치의 적용 결과를 먼저 확인해 주세요.");
  EXPECT_FALSE(model.coordinatorAddress);
  EXPECT_FALSE(link());
}

TEST_F(FollowPeer, AFolderThatCannotBeMadeFailsAfterTheAddressIsTaken) {
  auto& model = make();
  // A file where the storage folder should be.
  std::filesystem::remove_all(storage_);
  std::ofstream(storage_) << "not a folder";
  const auto followed = model.followPeer("mac-2.local", {});
  EXPECT_FALSE(followed);
  EXPECT_EQ(model.coordinatorAddress, "mac-2.local");
}

}  // namespace
}  // namespace tw::testing
