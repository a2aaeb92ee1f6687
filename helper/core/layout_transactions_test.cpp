#include "helper/core/layout_transactions.hpp"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <cmath>
#include <fstream>
#include <limits>

#include "helper/core/testing_layout_desk.hpp"
#include "platform/runtime/files/file_contents.hpp"

namespace tw {
namespace {

using testing::kDeskMonitor;
using testing::kDeskPanel;

class LayoutTransactionsTest : public ::testing::Test {
 protected:
  LayoutTransactions transactions() {
    return LayoutTransactions({dir_.path().toStdString(), desk_.reader(), desk_, [] { return std::string("THIS-MAC"); }});
  }
  std::string recordText(const std::string& token) const {
    return platform::readFileContents(dir_.path().toStdString() + "/transactions/" + token + ".json").value();
  }

  QTemporaryDir dir_;
  testing::FakeLayoutDesk desk_;
};

TEST_F(LayoutTransactionsTest, ABackupIsANewRecordUnderItsOwnTokenAndThisMacsIdentity) {
  Backup record;
  record.operation = "local";
  record.origins = desk_.origins();
  record.createdAt = Date{758'000'123.456789};
  record.token = "CALLERS-TOKEN";
  record.receiverID = "CALLERS-MAC";
  const auto token = transactions().backup(record);
  ASSERT_TRUE(token) << token.error().message;
  EXPECT_NE(*token, "CALLERS-TOKEN");

  // Read back whole, to the sub-second; members of a later version are ignored.
  auto stored = json::parse(recordText(*token)).value();
  EXPECT_EQ(stored["token"], *token);
  EXPECT_EQ(stored["receiverID"], "THIS-MAC");
  stored["addedLater"] = true;
  std::ofstream(dir_.path().toStdString() + "/transactions/" + *token + ".json") << stored.dump();
  const auto read = transactions().read(*token);
  ASSERT_TRUE(read) << read.error().message;
  record.token = *token;
  record.receiverID = "THIS-MAC";
  EXPECT_EQ(*read, record);

  Backup missingDate;
  missingDate.operation = "links";
  auto undated = missingDate.toJson();
  undated.erase("createdAt");
  EXPECT_FALSE(json::decode<Backup>(undated.dump()));
}

TEST_F(LayoutTransactionsTest, CurrentOriginsDropFractionsTowardZeroAndRefuseWhatNoOriginHolds) {
  desk_.screens[0].localFrame.x = -0.75;
  desk_.screens[1].localFrame = {1511.9, -1.5, 2560, 1440};
  const auto origins = transactions().currentOrigins();
  ASSERT_TRUE(origins);
  EXPECT_EQ(*origins, (std::vector<Origin>{{kDeskPanel, 0, 0}, {kDeskMonitor, 1511, -1}}));

  for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity(), 2147483648.0, -2147483649.0}) {
    desk_.screens[1].localFrame.y = bad;
    const auto refused = transactions().currentOrigins();
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().message, "화면 위치를 정수 좌표로 나타낼 수 없습니다.");
  }
  desk_.screens[1].localFrame.y = -2147483648.9;
  EXPECT_EQ(transactions().currentOrigins().value()[1].y, INT32_MIN);
}

// Every failure up to the completion leaves the displays where they were.
TEST_F(LayoutTransactionsTest, SetOriginsMovesNothingUntilEveryStepPassed) {
  const std::vector<Origin> left = {{kDeskPanel, 0, 0}, {kDeskMonitor, -2560, 0}};
  const auto refuse = [] { return Expected<void, RemoteFailure>(Unexpected{RemoteFailure::forbidden}); };
  const struct {
    const char* what;
    std::function<void(testing::FakeLayoutDesk&)> arrange;
    std::vector<Origin> origins;
    std::optional<AdmissionHook> admission;
    HelperFailure failure;
    int cancels;
  } cases[] = {
      {"a display just unplugged", [](auto& desk) { desk.screens = desk.without(kDeskMonitor); }, left, std::nullopt,
       QuorvaneError("연결된 화면이 변경되었습니다. 다시 불러와 주세요."), 0},
      {"a display named twice", [](auto&) {}, {{kDeskPanel, 0, 0}, {kDeskPanel, -2560, 0}}, std::nullopt,
       QuorvaneError("연결된 화면이 변경되었습니다. 다시 불러와 주세요."), 0},
      {"the display has no number", [](auto& desk) { desk.screens[1].number.reset(); }, left, std::nullopt,
       QuorvaneError("디스플레이 위치 설정에 실패했습니다."), 1},
      {"no configuration", [](auto& desk) { desk.beginStatus = 1000; }, left, std::nullopt,
       QuorvaneError("디스플레이 변경을 시작할 수 없습니다."), 0},
      {"a placement refused", [](auto& desk) { desk.configureStatus = 1001; }, left, std::nullopt,
       QuorvaneError("디스플레이 위치 설정에 실패했습니다."), 1},
      {"the hook refuses", [](auto&) {}, left, AdmissionHook(refuse), RemoteFailure::forbidden, 1},
      {"the completion fails", [](auto& desk) { desk.completeStatus = 1004; }, left, std::nullopt,
       QuorvaneError("디스플레이 변경을 적용할 수 없습니다."), 0},
  };
  for (const auto& c : cases) {
    desk_ = testing::FakeLayoutDesk();
    c.arrange(desk_);
    const auto before = desk_.screens;
    const auto moved = transactions().setOrigins(c.origins, c.admission);
    ASSERT_FALSE(moved) << c.what;
    EXPECT_EQ(moved.error(), c.failure) << c.what;
    EXPECT_EQ(desk_.screens, before) << c.what;
    EXPECT_EQ(desk_.cancels, c.cancels) << c.what;
  }

  // An arrangement the system cannot hold is refused before anything begins.
  desk_ = testing::FakeLayoutDesk();
  const auto apart = transactions().setOrigins({{kDeskPanel, 0, 0}, {kDeskMonitor, 2000, 0}}, std::nullopt);
  ASSERT_FALSE(apart);
  EXPECT_EQ(desk_.completions, 0);
}

TEST_F(LayoutTransactionsTest, SetOriginsReadsTheResultBack) {
  const std::vector<Origin> left = {{kDeskPanel, 0, 0}, {kDeskMonitor, -2560, 0}};
  int hookRuns = 0;
  const AdmissionHook admit = [&] {
    ++hookRuns;
    EXPECT_EQ(desk_.completions, 0);  // right before the completion
    return Expected<void, RemoteFailure>();
  };
  ASSERT_TRUE(transactions().setOrigins(left, admit));
  EXPECT_EQ(hookRuns, 1);
  EXPECT_EQ(desk_.origins(), left);

  // The system placed the monitor one point off: the displays moved, and the answer says so.
  desk_.readShows = [&](int n) -> std::optional<std::vector<Screen>> {
    if (n != 2) return std::nullopt;
    auto shown = desk_.screens;
    shown[1].localFrame.x -= 1;
    return shown;
  };
  desk_.reads = 0;
  const auto shifted = transactions().setOrigins({{kDeskPanel, 0, 0}, {kDeskMonitor, 1512, 0}}, std::nullopt);
  ASSERT_FALSE(shifted);
  EXPECT_EQ(shifted.error(), HelperFailure(QuorvaneError("macOS가 요청한 위치를 변경했습니다. 적용 결과를 확인해 주세요.")));
  EXPECT_EQ(desk_.completions, 2);
}

TEST_F(LayoutTransactionsTest, DiscardChecksTheTokenAndKeepsARecordItCannotRead) {
  for (const char* token : {"../x", "abc", "", "{0E0E6C1A-9B7D-4C21-8E55-3F00A1B2C3D4}",
                            "0E0E6C1A-9B7D-4C21-8E55-3F00A1B2C3D4/../../x"}) {
    const auto refused = transactions().discardTransaction(token);
    ASSERT_FALSE(refused) << token;
    EXPECT_EQ(refused.error().message, "유효하지 않은 복원 기록입니다.");
  }
  EXPECT_TRUE(QDir(dir_.path()).isEmpty());

  const std::string unknown = "0e0e6c1a-9b7d-4c21-8e55-3f00a1b2c3d4";
  EXPECT_TRUE(transactions().discardTransaction(unknown));
  EXPECT_TRUE(transactions().discardTransaction(unknown));

  Backup record;
  record.operation = "links";
  const auto token = transactions().backup(record).value();
  const std::string path = dir_.path().toStdString() + "/transactions/" + token + ".json";
  std::ofstream(path) << "{\"operation\":\"links\"}";
  const auto broken = transactions().discardTransaction(token);
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().message.find("createdAt: missing"), std::string::npos) << broken.error().message;
  EXPECT_TRUE(std::filesystem::exists(path));

  // Either spelling of the token names the one record.
  std::ofstream(path) << record.toJson().dump();
  EXPECT_TRUE(transactions().exists(QString::fromStdString(token).toLower().toStdString()));
  EXPECT_TRUE(transactions().discardTransaction(QString::fromStdString(token).toLower().toStdString()));
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace tw
