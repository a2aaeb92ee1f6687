#include "rpc/operations/shortcut_settings_synchronizer.hpp"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <deque>
#include <fstream>

#include "platform/runtime/tasks/testing_event_loop.hpp"

namespace tw {
namespace {

constexpr const char* kMac = "mac-b.local";
constexpr const char* kRemoteWriter = "0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9";

using SynchronizerReply = Expected<RPCResponse, QuorvaneError>;

ShortcutSettings remoteSwitch(const char* name, bool value, uint64_t clock) {
  ShortcutSettings settings;
  settings.fields[name] = ShortcutSettingValue{value, clock, kRemoteWriter};
  return settings;
}

SynchronizerReply okWith(ShortcutSettings settings) {
  RPCResponse reply;
  reply.ok = true;
  reply.shortcuts = std::move(settings);
  return reply;
}

class ShortcutSettingsSynchronizerTest : public ::testing::Test {
 protected:
  std::string folder() const { return dir_.path().toStdString(); }
  ShortcutSettingsStore store() const { return ShortcutSettingsStore(folder()); }

  // One call, run to its end on the main loop.
  void sync(const std::string& address, std::optional<std::string> remote, bool v2 = true, bool v3 = true) {
    bool done = false;
    [](ShortcutSettingsSynchronizer& s, std::string a, std::optional<std::string> r, bool two, bool three,
       bool& finished) -> QCoro::Task<> {
      co_await s.synchronize(std::move(a), std::move(r), two, three);
      finished = true;
    }(synchronizer_, address, std::move(remote), v2, v3, done);
    ASSERT_TRUE(testing::spinUntil([&] { return done; }));
  }

  testing::TestApplication app_;
  QTemporaryDir dir_;
  double now_ = 100;
  int changed_ = 0;
  std::vector<RPCRequest> sent_;
  std::deque<SynchronizerReply> replies_;  // answered in order; an empty queue echoes what was sent
  ShortcutSettingsSynchronizer synchronizer_{
      store(),
      [this](std::string address, RPCRequest request) -> QCoro::Task<SynchronizerReply> {
        EXPECT_EQ(address, kMac);
        sent_.push_back(request);
        if (replies_.empty()) co_return okWith(*request.shortcuts);
        SynchronizerReply reply = replies_.front();
        replies_.pop_front();
        co_return reply;
      },
      [this] { ++changed_; }, [this] { return now_; }};
};

TEST_F(ShortcutSettingsSynchronizerTest, TheLocalRevisionIsReportedOnceAndAnUnknownMacIsAskedToUpdate) {
  sync("", std::nullopt);
  EXPECT_EQ(changed_, 1);
  sync("", std::nullopt);
  EXPECT_EQ(changed_, 1);
  EXPECT_TRUE(synchronizer_.errors.empty());

  for (int call = 0; call < 2; ++call) {
    sync(kMac, std::nullopt);
    EXPECT_EQ(synchronizer_.errors.at(kMac), "이 Mac의 Tarnwick를 업데이트해 주세요.");
  }
  EXPECT_TRUE(sent_.empty());
  // No back-off: a Mac that then advertises a revision is asked at once.
  sync(kMac, "r1");
  EXPECT_EQ(sent_.size(), 1u);
  EXPECT_FALSE(synchronizer_.errors.contains(kMac));
}

TEST_F(ShortcutSettingsSynchronizerTest, AFirstGenerationMacGetsTheLegacyPayloadAndItsAnswerIsMergedAsItComes) {
  ASSERT_TRUE(store().edit({{ShortcutSetting::dismiss, false},
                            {ShortcutSetting::dismissControlEscape, true},
                            {ShortcutSetting::local, false}}));
  const ShortcutSettings before = store().read().value();
  ShortcutSettings answer = before.legacy().merging(remoteSwitch("arrows", false, 9));
  replies_.push_back(okWith(answer));
  sync(kMac, "r1", /*v2=*/false, /*v3=*/false);

  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].operation, "mergeShortcutSettings");
  EXPECT_EQ(sent_[0].shortcuts, before.legacy());
  RPCRequest bare;
  bare.operation = sent_[0].operation;
  bare.shortcuts = sent_[0].shortcuts;
  EXPECT_EQ(sent_[0].toJson(), bare.toJson());  // nothing else rides along

  const ShortcutSettings after = store().read().value();
  EXPECT_FALSE(after[ShortcutSetting::arrows]);
  EXPECT_EQ(after.fields.at("dismiss"), before.fields.at("dismiss"));
  EXPECT_EQ(after.fields.at("dismissControlEscape"), before.fields.at("dismissControlEscape"));
  EXPECT_EQ(changed_, 2);  // the first read, then the merge that changed arrows
  EXPECT_TRUE(synchronizer_.errors.empty());

  // The generation follows what the Mac serves.
  sync(kMac, "r2", /*v2=*/true, /*v3=*/false);
  EXPECT_EQ(sent_.back().operation, "mergeShortcutSettingsV2");
  EXPECT_EQ(sent_.back().shortcuts, after.version2());
  sync(kMac, "r3", /*v2=*/true, /*v3=*/true);
  EXPECT_EQ(sent_.back().operation, "mergeShortcutSettingsV3");
  EXPECT_EQ(sent_.back().shortcuts, after);
}

TEST_F(ShortcutSettingsSynchronizerTest, FailuresKeepAMessageAndBackOffForTenSeconds) {
  RPCResponse refused;
  refused.ok = false;
  struct Case {
    const char* name;
    SynchronizerReply reply;
    const char* message;
  };
  const Case cases[] = {
      {"request fails", Unexpected{QuorvaneError("연결하지 못했습니다.")}, "연결하지 못했습니다."},
      {"ok false without error", refused, "단축키 설정을 동기화하지 못했습니다."},
      {"unknown switch in the answer", okWith(remoteSwitch("Local", false, 3)), "단축키 설정 형식이 올바르지 않습니다."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto stored = store().read().value();
    const size_t before = sent_.size();
    replies_.push_back(c.reply);
    sync(kMac, "r1");
    ASSERT_EQ(sent_.size(), before + 1);
    EXPECT_EQ(synchronizer_.errors.at(kMac), c.message);
    EXPECT_EQ(store().read().value(), stored);  // nothing merged

    now_ += 9.9;
    sync(kMac, "r1");
    EXPECT_EQ(sent_.size(), before + 1);
    EXPECT_EQ(synchronizer_.errors.at(kMac), c.message);
    now_ += 0.2;
    replies_.push_back(Unexpected{QuorvaneError("다시 실패")});
    sync(kMac, "r1");
    EXPECT_EQ(sent_.size(), before + 2);
    now_ += 10;
  }

  // A success clears the message and the wait.
  sync(kMac, "r1");
  EXPECT_FALSE(synchronizer_.errors.contains(kMac));

  // A local store that cannot be trusted stops the call before any request.
  std::ofstream(folder() + "/.shortcut-settings.lock") << "x";
  const size_t before = sent_.size();
  sync(kMac, "r9");
  EXPECT_EQ(synchronizer_.errors.at(kMac), "단축키 저장소 잠금이 유효하지 않습니다.");
  std::ofstream(folder() + "/.shortcut-settings.lock", std::ios::trunc).close();
  now_ += 5;
  sync(kMac, "r9");
  EXPECT_EQ(sent_.size(), before);  // still waiting
}

TEST_F(ShortcutSettingsSynchronizerTest, OnlyAChangeOnEitherSideSendsAgain) {
  // After an exchange the other Mac advertises the revision of what it answered.
  const auto advertised = [&] { return store().read().value().revision(); };
  sync(kMac, advertised());
  ASSERT_EQ(sent_.size(), 1u);
  sync(kMac, advertised());
  EXPECT_EQ(sent_.size(), 1u);

  const std::string before = advertised();
  ASSERT_TRUE(store().edit({{ShortcutSetting::reset, false}}));
  sync(kMac, before);
  EXPECT_EQ(sent_.size(), 2u);
  sync(kMac, advertised());
  EXPECT_EQ(sent_.size(), 2u);
  sync(kMac, "r2");
  EXPECT_EQ(sent_.size(), 3u);

  // An answer that changes the local settings is reported once.
  const int reported = changed_;
  replies_.push_back(okWith(store().read().value().merging(remoteSwitch("all", false, 50))));
  sync(kMac, "r3");
  EXPECT_EQ(changed_, reported + 1);
  EXPECT_FALSE(store().read().value()[ShortcutSetting::all]);
}

}  // namespace
}  // namespace tw
