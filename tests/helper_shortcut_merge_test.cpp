// The helper's shortcut merges, served in this process against a data
// directory under a temporary home.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <memory>

#include "contracts/shortcut_settings_store.hpp"
#include "helper/core/request_dispatcher.hpp"
#include "platform/mac/services/distributed_center.hpp"
#include "platform/runtime/files/data_directory.hpp"
#include "platform/runtime/files/run_folder.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "tests/simulated_mac.hpp"

namespace tw {
namespace {

constexpr const char* kPeerWriter = "0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9";
constexpr const char* kShortcutNotice = "com.vesk.Quorvane.powerPolicyChanged";
constexpr const char* kMergeMarker = "tw.test.shortcut-marker";

class HelperShortcutMergeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::make_unique<testing::ScopedHome>(dir_.path().toStdString());
    const auto bus = platform::notificationBusFolder();
    ASSERT_TRUE(bus) << bus.error();
    center_ = std::make_unique<platform::DistributedCenter>(*bus);
    for (const char* name : {kShortcutNotice, kMergeMarker}) {
      ASSERT_TRUE(center_->observe(name, [this](const auto& n) { received_.push_back(n.name); }));
    }
  }
  void TearDown() override {
    center_.reset();
    if (const auto run = platform::runFolder()) std::filesystem::remove_all(*run);
    home_.reset();
  }

  // The shortcut notices that arrived, once everything posted so far has.
  int notices() {
    (void)center_->post(kMergeMarker);
    EXPECT_TRUE(testing::spinUntil([&] { return !received_.empty() && received_.back() == kMergeMarker; }));
    const int count = static_cast<int>(received_.size()) - 1;
    received_.clear();
    return count;
  }

  static HelperOutcome merge(std::string_view operation, std::optional<ShortcutSettings> shortcuts) {
    RPCRequest request;
    request.operation = std::string(operation);
    request.shortcuts = std::move(shortcuts);
    return RequestDispatcher::handleUnlocked(request, std::nullopt);
  }

  testing::TestApplication app_;
  QTemporaryDir dir_;
  std::unique_ptr<testing::ScopedHome> home_;
  std::unique_ptr<platform::DistributedCenter> center_;
  std::vector<std::string> received_;
};

ShortcutSettings peerSettings() {
  ShortcutSettings settings;
  settings.fields["local"] = ShortcutSettingValue{false, 5, kPeerWriter};
  settings.fields["dismiss"] = ShortcutSettingValue{false, 5, kPeerWriter};
  return settings;
}

TEST_F(HelperShortcutMergeTest, AMergeAnswersInTheCallersGenerationAndPostsOnlyOnChange) {
  auto first = merge(ShortcutSettings::exchange, peerSettings());
  ASSERT_TRUE(first) << replyError(first.error());
  EXPECT_EQ(first->details, "changed");
  ShortcutSettings local;
  local.fields["local"] = peerSettings().fields.at("local");
  EXPECT_EQ(first->shortcuts, local);
  EXPECT_EQ(notices(), 1);

  auto again = merge(ShortcutSettings::exchange, peerSettings());
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->details);
  EXPECT_EQ(notices(), 0);

  ShortcutSettings escape;
  escape.fields["dismissControlEscape"] = ShortcutSettingValue{true, 6, kPeerWriter};
  auto v2 = merge(ShortcutSettings::exchangeV2, escape);
  ASSERT_TRUE(v2);
  EXPECT_EQ(v2->shortcuts, peerSettings());
  auto v3 = merge(ShortcutSettings::exchangeV3, std::nullopt);
  ASSERT_FALSE(v3);
  EXPECT_EQ(replyError(v3.error()), "단축키 설정이 없습니다.");
  auto whole = merge(ShortcutSettings::exchangeV3, ShortcutSettings{});
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->shortcuts, peerSettings().merging(escape));
  EXPECT_EQ(notices(), 1);
}

TEST_F(HelperShortcutMergeTest, AnInvalidRecordIsRefusedAndNothingStored) {
  ShortcutSettings wrong;
  wrong.fields["Local"] = ShortcutSettingValue{false, 5, kPeerWriter};
  auto refused = merge(ShortcutSettings::exchangeV3, wrong);
  ASSERT_FALSE(refused);
  EXPECT_EQ(replyError(refused.error()), "단축키 설정 형식이 올바르지 않습니다.");
  EXPECT_EQ(ShortcutSettingsStore(dataDirectory().string()).read().value(), ShortcutSettings{});
  EXPECT_EQ(notices(), 0);
}

}  // namespace
}  // namespace tw
