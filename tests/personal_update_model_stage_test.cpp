// The personal update model with the real stage runner and the fake stager
// as a process of its own: closing the sheet during a download ends that
// process and leaves nothing behind.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/runtime/files/testing_build_paths.hpp"
#include "platform/runtime/files/testing_files.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "update/personal/personal_update_model.hpp"
#include "update/personal/testing_personal_update_model.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Phase = PersonalUpdateModel::Phase;

class PersonalUpdateModelStageTest : public testing::EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    installation_->root = fs::path(dir_.path().toStdString());
    const fs::path helpers = installation_->root / "Applications/Tarnwick.app/Contents/Helpers";
    fs::create_directories(helpers);
    fs::copy_file(testing::buildDirectory() / "tw_fake_stager", helpers / "Tarnwick Updater");
    // Reports 30 %, then waits for the termination request, which it notes.
    const Json line = {{"text", Json{{"percent", 30}, {"state", "downloading"}}.dump()}};
    std::ofstream(helpers / "fake-stager.json")
        << Json{{"record", record().string()}, {"lines", Json::array({line})}, {"holdMs", 60'000}, {"onTerm", "exit0"}}
               .dump();
  }
  fs::path record() const { return installation_->root / "record.json"; }

  QTemporaryDir dir_;
  std::shared_ptr<testing::FakePersonalService> service_ = std::make_shared<testing::FakePersonalService>();
  std::shared_ptr<testing::FakeInstallation> installation_ = std::make_shared<testing::FakeInstallation>();
};

TEST_F(PersonalUpdateModelStageTest, CancellingTheDownloadTerminatesTheStagerAndRemovesTheOperation) {
  auto seams = testing::fakeSeams(service_, installation_, nullptr, clock_);
  seams.makeStage = PersonalUpdateModel::systemSeams().makeStage;
  PersonalUpdateModel model(testing::personalConfiguration(), testing::kInstalledBuild, false, std::move(seams));
  service_->answers(testing::offering(testing::personalOffer(43)));
  model.check();
  drain();
  ASSERT_EQ(model.phase(), Phase::available);

  model.install();
  ASSERT_TRUE(testing::spinUntil([&] { return model.progress() == 30; }));
  ASSERT_TRUE(installation_->operation);
  const fs::path operation = *installation_->operation;
  EXPECT_TRUE(fs::exists(operation));
  const Json request = Json::parse(Json::parse(testing::fileContents(record()))["request"].get<std::string>());
  EXPECT_EQ(request["destination"], (operation / "candidate").string());

  model.cancel();
  ASSERT_TRUE(testing::spinUntil([&] { return !fs::exists(operation); }));
  EXPECT_EQ(Json::parse(testing::fileContents(record().string() + ".term")), Json({{"terminated", true}}));
  drain();
  EXPECT_EQ(model.phase(), Phase::downloading);
  EXPECT_EQ(model.message(), "업데이트를 다운로드하고 있습니다…");
  EXPECT_EQ(installation_->candidateChecks, 0);
}

}  // namespace
}  // namespace tw
