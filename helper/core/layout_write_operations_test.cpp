#include "helper/core/layout_write_operations.hpp"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>

#include "bundle/strings_file.hpp"
#include "helper/core/layout_transaction_error.hpp"
#include "helper/core/testing_layout_desk.hpp"
#include "platform/runtime/clock/manual_clock.hpp"
#include "platform/runtime/files/file_contents.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"

namespace tw {
namespace {

using testing::kDeskMonitor;
using testing::kDeskPanel;

constexpr const char* kLinkDeviceA = "0E0E6C1A-9B7D-4C21-8E55-3F00A1B2C3D4";
constexpr const char* kLinkDeviceB = "6F1C3E5A-9B2D-4C7E-8A1F-0D2B3C4E5F60";

UCLinks oneLayoutLink(const std::string& edge) {
  return {{{kLinkDeviceA, kDeskPanel, {edge, 0.5}}, {kLinkDeviceB, kDeskMonitor, {"left", 0.5}}}};
}

// The links of the Mac in memory: the apply replaces them, the verification
// answers what the test sets.
struct FakeLayoutLinks {
  UCLinks active = oneLayoutLink("bottom");
  std::vector<UCLinks> written;
  std::optional<UCFailure> verifyFailure;
  std::function<void()> duringVerify;

  LayoutWriteOperations::Links facilities() {
    return {[this]() -> UCResult<UCLinks> { return active; },
            [this](const UCLinks& links) -> UCResult<void> {
              written.push_back(links);
              active = links;
              return {};
            },
            [this](const UCLinks&) -> UCResult<void> {
              if (duringVerify) duringVerify();
              if (verifyFailure) return Unexpected{*verifyFailure};
              return {};
            }};
  }
};

class LayoutWriteOperationsTest : public ::testing::Test {
 protected:
  LayoutWriteOperations operations() {
    LayoutTransactions transactions({dir_.path().toStdString(), desk_.reader(), desk_, [] { return std::string("M"); }});
    return LayoutWriteOperations({std::move(transactions), links_.facilities(), clock_, [this] { ++activityNotes_; }});
  }
  bool recordExists(const std::string& token) const {
    return std::filesystem::exists(dir_.path().toStdString() + "/transactions/" + token + ".json");
  }
  json::Json recordOf(const std::string& token) const {
    return json::parse(platform::readFileContents(dir_.path().toStdString() + "/transactions/" + token + ".json").value())
        .value();
  }

  std::string reserve(const std::vector<Origin>& target) {
    RPCRequest request{"reserveLocal"};
    request.origins = target;
    request.expectedOrigins = desk_.origins();
    const auto reply = operations().reserveLocal(request);
    EXPECT_TRUE(reply);
    return reply ? reply->token.value_or("") : "";
  }
  HelperOutcome apply(const std::vector<Origin>& target, const std::string& token,
                      const std::optional<AdmissionHook>& admission = std::nullopt) {
    RPCRequest request{"applyLocal"};
    request.origins = target;
    request.token = token;
    return operations().applyLocal(request, admission);
  }
  std::string checkpoint(const UCLinks& planned) {
    RPCRequest request{"checkpoint"};
    request.plannedLinks = planned;
    const auto reply = operations().checkpoint(request);
    EXPECT_TRUE(reply);
    return reply ? reply->token.value_or("") : "";
  }
  HelperOutcome applyLinks(const UCLinks& links, const std::string& token) {
    RPCRequest request{"applyLinks"};
    request.links = links;
    request.token = token;
    return operations().applyLinks(request);
  }

  const std::vector<Origin> left_ = {{kDeskPanel, 0, 0}, {kDeskMonitor, -2560, 0}};
  QTemporaryDir dir_;
  testing::FakeLayoutDesk desk_;
  FakeLayoutLinks links_;
  platform::ManualClock clock_{std::chrono::seconds(1'738'315'820)};
  int activityNotes_ = 0;
};

HelperFailure layoutWriteTestFailure(const std::string& message) { return QuorvaneError(message); }
const HelperFailure kInvalidLayoutWrite = LayoutTransactionError::invalid();

TEST_F(LayoutWriteOperationsTest, AnApplyNeedsItsOwnReservationAndHappensOnce) {
  const auto start = desk_.origins();
  const std::string token = reserve(left_);
  const std::string links = checkpoint(oneLayoutLink("right"));
  const std::vector<Origin> other = {{kDeskPanel, 0, 0}, {kDeskMonitor, 0, 982}};

  const struct {
    const char* what;
    std::vector<Origin> target;
    std::string token;
    HelperFailure failure;
  } refusals[] = {
      {"a links record", left_, links, kInvalidLayoutWrite},
      {"another target", other, token, kInvalidLayoutWrite},
      {"a token that is no UUID", left_, "abc", kInvalidLayoutWrite},
  };
  for (const auto& c : refusals) {
    const auto refused = apply(c.target, c.token);
    ASSERT_FALSE(refused) << c.what;
    EXPECT_EQ(refused.error(), c.failure) << c.what;
  }
  const auto missing = apply(left_, "0E0E6C1A-9B7D-4C21-8E55-3F00A1B2C3D4");
  ASSERT_FALSE(missing);
  EXPECT_NE(replyError(missing.error()).find("No such file"), std::string::npos) << replyError(missing.error());
  EXPECT_EQ(desk_.origins(), start);
  EXPECT_EQ(desk_.completions, 0);

  const auto applied = apply(left_, token);
  ASSERT_TRUE(applied) << replyError(applied.error());
  EXPECT_EQ(applied->token, token);
  EXPECT_EQ(desk_.origins(), left_);
  EXPECT_EQ(activityNotes_, 1);
  EXPECT_EQ(json::decode<Backup>(recordOf(token).dump())->appliedOrigins, left_);

  // Once applied, the record is not applied again, even from where it started.
  desk_.screens[1].localFrame.x = desk_.screens[1].frame.x = 1512;
  EXPECT_EQ(apply(left_, token).error(), kInvalidLayoutWrite);
  EXPECT_EQ(desk_.completions, 1);
}

TEST_F(LayoutWriteOperationsTest, AFailedMoveUndoesWhatStandsAndRemovesTheRecord) {
  const auto start = desk_.origins();

  // The monitor is gone between the apply's first read and the move.
  std::string token = reserve(left_);
  desk_.reads = 0;
  desk_.readShows = [&](int n) -> std::optional<std::vector<Screen>> {
    return n >= 2 ? std::optional(desk_.without(kDeskMonitor)) : std::nullopt;
  };
  EXPECT_EQ(apply(left_, token).error(), layoutWriteTestFailure("연결된 화면이 변경되었습니다. 다시 불러와 주세요."));
  EXPECT_EQ(desk_.completions, 0);
  EXPECT_FALSE(recordExists(token));

  // A remote caller's admission that fails on its second run: the configuration is cancelled.
  desk_.readShows = nullptr;
  token = reserve(left_);
  const AdmissionHook consoleLocked = [] { return Expected<void, RemoteFailure>(Unexpected{RemoteFailure::forbidden}); };
  EXPECT_EQ(apply(left_, token, consoleLocked).error(), HelperFailure(RemoteFailure::forbidden));
  EXPECT_EQ(desk_.origins(), start);
  EXPECT_EQ(desk_.cancels, 1);
  EXPECT_FALSE(recordExists(token));

  // The system reported the monitor one point off, but it stands where it was asked: it goes back.
  token = reserve(left_);
  desk_.reads = 0;
  desk_.readShows = [&](int n) -> std::optional<std::vector<Screen>> {
    if (n != 3) return std::nullopt;
    auto shown = desk_.screens;
    shown[1].localFrame.x += 1;
    return shown;
  };
  EXPECT_EQ(apply(left_, token).error(), layoutWriteTestFailure("macOS가 요청한 위치를 변경했습니다. 적용 결과를 확인해 주세요."));
  EXPECT_EQ(desk_.origins(), start);
  EXPECT_EQ(desk_.completions, 2);
  EXPECT_FALSE(recordExists(token));
  EXPECT_EQ(activityNotes_, 0);

  // When the way back fails too, the answer says the old positions need checking.
  token = reserve(left_);
  desk_.reads = 0;
  desk_.readShows = [&](int n) -> std::optional<std::vector<Screen>> {
    if (n != 3 && n != 6) return std::nullopt;
    auto shown = desk_.screens;
    shown[1].localFrame.x += 1;
    return shown;
  };
  EXPECT_EQ(apply(left_, token).error(),
            layoutWriteTestFailure("적용 실패 후 원래 위치 확인이 필요합니다: "
                          "macOS가 요청한 위치를 변경했습니다. 적용 결과를 확인해 주세요."));
  EXPECT_TRUE(recordExists(token));
}

TEST_F(LayoutWriteOperationsTest, AFailedLinkWriteGoesBackOnlyWhileTheNewLinksStand) {
  const UCLinks before = links_.active;
  const UCLinks wanted = oneLayoutLink("right");

  EXPECT_EQ(applyLinks(oneLayoutLink("Left"), checkpoint(wanted)).error(), layoutWriteTestFailure("유효하지 않은 연결점입니다."));
  EXPECT_EQ(applyLinks(wanted, reserve(left_)).error(), kInvalidLayoutWrite);

  // The verification fails while the new links stand: the links from before go back.
  std::string token = checkpoint(wanted);
  links_.verifyFailure = QuorvaneError("유니버설 컨트롤 설정에 접근할 수 없습니다.");
  EXPECT_EQ(applyLinks(wanted, token).error(), layoutWriteTestFailure("유니버설 컨트롤 설정에 접근할 수 없습니다."));
  EXPECT_EQ(links_.written, (std::vector<UCLinks>{wanted, before}));
  EXPECT_EQ(json::decode<Backup>(recordOf(token).dump())->appliedLinks, wanted);

  // A restore then finds the links changed back, leaves them and removes the record.
  RPCRequest restore{"restore"};
  restore.token = token;
  ASSERT_TRUE(operations().restore(restore));
  EXPECT_EQ(links_.written.size(), 2u);
  EXPECT_FALSE(recordExists(token));

  // The desk reverted the links by itself: nothing more is written.
  links_.written.clear();
  token = checkpoint(wanted);
  links_.duringVerify = [&] { links_.active = before; };
  links_.verifyFailure = QuorvaneError("다른 Mac과 동기화 후 배치가 달라졌습니다. 원래 배치로 복원합니다.");
  EXPECT_EQ(applyLinks(wanted, token).error(),
            layoutWriteTestFailure("다른 Mac과 동기화 후 배치가 달라졌습니다. 원래 배치로 복원합니다."));
  EXPECT_EQ(links_.written, std::vector<UCLinks>{wanted});

  // An empty set of links is a target like any other.
  links_ = FakeLayoutLinks();
  token = checkpoint({});
  ASSERT_TRUE(applyLinks({}, token));
  EXPECT_EQ(links_.active, UCLinks{});
  EXPECT_EQ(activityNotes_, 1);
}

TEST_F(LayoutWriteOperationsTest, ARestoreRevertsOnlyWhatStillStandsAsApplied) {
  const auto start = desk_.origins();
  RPCRequest restore{"restore"};

  // Never applied: only removed.
  restore.token = reserve(left_);
  EXPECT_EQ(operations().restore(restore)->details, "현재 배치를 확인했습니다.");
  EXPECT_EQ(desk_.completions, 0);
  EXPECT_FALSE(recordExists(*restore.token));

  // Applied links still standing go back, as do the displays.
  restore.token = checkpoint(oneLayoutLink("right"));
  ASSERT_TRUE(applyLinks(oneLayoutLink("right"), *restore.token));
  ASSERT_TRUE(operations().restore(restore));
  EXPECT_EQ(links_.active, oneLayoutLink("bottom"));

  restore.token = reserve(left_);
  ASSERT_TRUE(apply(left_, *restore.token));
  ASSERT_TRUE(operations().restore(restore));
  EXPECT_EQ(desk_.origins(), start);
  EXPECT_FALSE(recordExists(*restore.token));
}

TEST_F(LayoutWriteOperationsTest, ACheckpointRecordsTheActiveLinksAndComparesThemOnlyWhenGiven) {
  RPCRequest request{"checkpoint"};
  EXPECT_EQ(operations().checkpoint(request).error(), kInvalidLayoutWrite);
  request.plannedLinks = oneLayoutLink("right");
  request.links = oneLayoutLink("top");
  EXPECT_EQ(operations().checkpoint(request).error(), layoutWriteTestFailure("Mac 연결 배치가 변경되어 적용을 취소했습니다."));

  request.links.reset();
  const auto reply = operations().checkpoint(request);
  ASSERT_TRUE(reply);
  const auto record = json::decode<Backup>(recordOf(*reply->token).dump()).value();
  EXPECT_EQ(record.operation, "links");
  EXPECT_EQ(record.links, links_.active);
  EXPECT_EQ(record.plannedLinks, request.plannedLinks);
  EXPECT_DOUBLE_EQ(record.createdAt.unixSeconds(), 1'738'315'820.0);
}

// The refusal of a request that does not fit its transaction must not read
// like any other answer of the layout writes, and the application must be
// able to show it in English.
TEST(LayoutTransactionErrorTest, ItsMessageIsItsOwnAndTranslated) {
  const std::string_view quoted[] = {
      "Mac 연결 배치가 변경되어 적용을 취소했습니다.",
      "applyLinks", "applyLocal", "bottom", "checkpoint", "discardTransaction", "left", "links", "local",
      "macOS가 요청한 위치를 변경했습니다. 적용 결과를 확인해 주세요.",
      "reserveLocal", "restore", "right", "top",
      "디스플레이 변경을 시작할 수 없습니다.",
      "디스플레이 변경을 적용할 수 없습니다.",
      "디스플레이 위치 설정에 실패했습니다.",
      "복원 기록이 없습니다.",
      "시스템 배치가 변경되어 적용을 취소했습니다.",
      "연결된 화면이 변경되었습니다. 다시 불러와 주세요.",
      "유효하지 않은 복원 기록입니다.",
      "유효하지 않은 연결점입니다.",
      "적용 실패 후 원래 위치 확인이 필요합니다: ",
      "현재 배치를 확인했습니다.",
      "화면 위치가 없습니다.",
  };
  for (const auto text : quoted) EXPECT_NE(LayoutTransactionError::invalidMessage, text);

  const auto table = platform::readFileContents(
      (testing::sourceDirectory() / "bundle/resources/en.lproj/Messages.strings").string());
  ASSERT_TRUE(table);
  const auto english = StringsFile::parse(*table);
  ASSERT_TRUE(english);
  EXPECT_TRUE(english->contains(std::string(LayoutTransactionError::invalidMessage)));
}

}  // namespace
}  // namespace tw
