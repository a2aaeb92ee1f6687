#include "tools/stager/stage_run.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/files/testing_files.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "tests/simulated_mac.hpp"
#include "tests/stage_release_request.hpp"
#include "tests/test_relay.hpp"
#include "tools/stager/testing_zip_archives.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using testing::TestRelay;
using testing::zipFile;
using testing::zipFolder;
using testing::zipLink;

// Staging runs of the public policy in this process, against the test
// service answering for the build's release origin through the simulated
// Mac's network settings. The test folder holds "stage/", the destination's
// parent, beside other files that a failed run must leave as they were.
class StageRun : public testing::EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    ASSERT_TRUE(mac_.initialized());
    home_.emplace(mac_.home());
    service_ = std::make_unique<TestRelay>(TestRelay::Certificate::trusted, std::vector<std::string>{testing::releaseHost()});
    ASSERT_TRUE(service_->routeMac(mac_.home()));
    top_ = fs::path(folder_.path().toStdString()) / "tree";
    fs::create_directories(top_ / "stage/beside");
    std::ofstream(top_ / "stage/beside/keep") << "kept";
    std::ofstream(top_ / "outside") << "outside";
    destination_ = (top_ / "stage/candidate").string();
  }

  // An archive of `entries` as the service's one release; the request
  // names it with its digests.
  nlohmann::json publish(const std::vector<testing::ZipFixtureEntry>& entries, int status = 200) {
    const std::string path = folder_.filePath("archive.zip").toStdString();
    testing::writeZip(path, entries);
    return publishBytes(testing::fileContents(path), status);
  }
  nlohmann::json publishBytes(const std::string& archive, int status = 200, std::string served = {}) {
    auto release = testing::stageRelease(archive, destination_);
    service_->script(testing::releaseHost(), release.path,
                     TestRelay::Reply{status, {{"Content-Type", "application/zip"}}, served.empty() ? archive : served});
    return release.request;
  }

  // The run with `request` as its standard input; its output lines land in
  // `lines_`.
  Expected<void> stage(const std::string& request) {
    const std::string in = folder_.filePath("request").toStdString();
    const std::string out = folder_.filePath("output").toStdString();
    std::ofstream(in, std::ios::binary | std::ios::trunc) << request;
    platform::UniqueFd input(::open(in.c_str(), O_RDONLY | O_CLOEXEC));
    platform::UniqueFd output(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    const auto deadline = StageDeadline::after(platform::Clock::system(), std::chrono::seconds(60));
    auto result = start(runStagePolicy(deadline, input.get(), output.get(), StagePolicy::publicPolicy()));
    EXPECT_TRUE(testing::spinUntil([&] { return result->has_value(); }, 60'000));
    lines_.clear();
    std::ifstream written(out);
    for (std::string line; std::getline(written, line);) lines_.push_back(nlohmann::json::parse(line));
    if (!result->has_value()) return Unexpected(std::string("unfinished"));
    return std::move(**result);
  }
  std::string errorOf(const nlohmann::json& request) {
    const auto result = stage(request.dump());
    return result ? std::string() : result.error();
  }

  // Whether a line names the staged folder.
  bool anyStagedLine() const {
    return std::any_of(lines_.begin(), lines_.end(), [](const auto& line) { return line["state"] == "staged"; });
  }
  std::vector<std::string> temporaries() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(top_ / "stage")) {
      if (entry.path().filename().string().rfind(".updater-download-", 0) == 0) found.push_back(entry.path());
    }
    return found;
  }

  testing::SimulatedMac mac_;
  std::optional<testing::ScopedHome> home_;
  QTemporaryDir folder_;
  std::unique_ptr<TestRelay> service_;
  fs::path top_;
  std::string destination_;
  std::vector<nlohmann::json> lines_;
};

const std::vector<testing::ZipFixtureEntry> kRelease = {
    zipFolder("Tarnwick.app"), zipFolder("Tarnwick.app/Contents"),
    zipFile("Tarnwick.app/Contents/Info.plist", "<plist/>"),
    zipFile("Tarnwick.app/Contents/MacOS/Tarnwick", std::string(1'000'000, 'x'), 0755),
    zipLink("Tarnwick.app/Contents/Current", "MacOS")};

TEST_F(StageRun, StagesTheRootIntoANewOwnerOnlyDestinationAndReportsIt) {
  const auto before = testing::treeSnapshot(top_);
  const auto result = stage(publish(kRelease).dump());
  ASSERT_TRUE(result) << result.error();

  ASSERT_GE(lines_.size(), 3u);
  EXPECT_EQ(lines_.front(), (nlohmann::json{{"state", "downloading"}, {"percent", 0}}));
  for (size_t i = 1; i + 2 < lines_.size(); ++i) EXPECT_LT(lines_[i]["percent"].get<double>(), 100.0);
  EXPECT_EQ(lines_[lines_.size() - 2], (nlohmann::json{{"state", "downloading"}, {"percent", 100}}));
  EXPECT_EQ(lines_.back(), (nlohmann::json{{"state", "staged"}, {"path", destination_ + "/Tarnwick.app"}}));

  EXPECT_EQ(testing::fileStatus(destination_).st_mode & 07777, 0700u);
  std::vector<std::string> inside;
  for (const auto& entry : fs::directory_iterator(destination_)) inside.push_back(entry.path().filename());
  EXPECT_EQ(inside, std::vector<std::string>{"Tarnwick.app"});
  EXPECT_EQ(fs::read_symlink(destination_ + "/Tarnwick.app/Contents/Current"), "MacOS");
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
  auto after = testing::treeSnapshot(top_);
  std::erase_if(after, [](const auto& entry) { return entry.first.rfind("stage/candidate", 0) == 0; });
  EXPECT_EQ(after, before);
}

TEST_F(StageRun, AFailedRunLeavesNothingButTheLinesItWrote) {
  std::string changed = [&] {
    const std::string path = folder_.filePath("changed.zip").toStdString();
    testing::writeZip(path, kRelease);
    return testing::fileContents(path);
  }();
  const std::string served = [&] {
    std::string bytes = changed;
    bytes[bytes.find("xxxx")] = 'y';
    return bytes;
  }();
  const std::string big = folder_.filePath("big.zip").toStdString();
  testing::writeZip(big, {zipFile("Tarnwick.app/a", "1234"), zipFile("Tarnwick.app/b", "5678")});
  testing::recordSize(big, "Tarnwick.app/b", 300'000'000);

  struct Case {
    std::string label;
    nlohmann::json request;
    std::string expected;
    bool downloaded;  // whether the body arrived whole, with its 100 line
  };
  const std::string extraction = "archive failed safe extraction";
  std::vector<Case> cases;
  cases.push_back({"404", publish(kRelease, 404), "stage download returned HTTP 404", false});
  cases.push_back({"a changed byte", publishBytes(changed, 200, served), "public SHA-256 mismatch", false});
  cases.push_back({"traversal", publish({zipFile("Tarnwick.app/../outside", "x")}), extraction, true});
  cases.push_back({"escaping link", publish({zipLink("Tarnwick.app/l", "../../outside")}), extraction, true});
  cases.push_back({"expanded size", publishBytes(testing::fileContents(big)), extraction, true});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto before = testing::treeSnapshot(top_);
    EXPECT_EQ(errorOf(c.request), c.expected);
    ASSERT_FALSE(lines_.empty());
    EXPECT_EQ(lines_.front()["percent"], 0);
    EXPECT_EQ(lines_.back()["percent"] == 100, c.downloaded);
    EXPECT_FALSE(anyStagedLine());
    EXPECT_FALSE(fs::exists(destination_));
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
    EXPECT_EQ(testing::treeSnapshot(top_), before);
  }
}

TEST_F(StageRun, NeverCreatesThroughALinkNorTouchesAnExistingDestination) {
  auto request = publish(kRelease);
  fs::create_symlink(top_ / "stage", top_ / "linked");
  request["destination"] = (top_ / "linked/candidate").string();
  EXPECT_EQ(errorOf(request), "stage destination parent must exist without symlinks");
  EXPECT_FALSE(fs::exists(top_ / "stage/candidate"));

  fs::create_directory(destination_);
  fs::permissions(destination_, fs::perms(0750));
  std::ofstream(destination_ + "/mine") << "mine";
  const auto before = testing::fileStatus(destination_);
  request["destination"] = destination_;
  EXPECT_EQ(errorOf(request), "cannot exclusively create stage destination");
  const auto after = testing::fileStatus(destination_);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(testing::fileContents(destination_ + "/mine"), "mine");
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
  EXPECT_EQ(service_->requests().size(), 0u) << "nothing was downloaded";
}

TEST_F(StageRun, ThePublicChecksFailAsOne) {
  auto request = publish(kRelease);
  request["size"] = 26'214'401;
  EXPECT_EQ(errorOf(request), "invalid public stage request");
  request = publish(kRelease);
  request["archive_root"] = "Other.app";
  EXPECT_EQ(errorOf(request), "invalid public stage request");
  EXPECT_FALSE(fs::exists(destination_));
  EXPECT_TRUE(lines_.empty());
}

}  // namespace
}  // namespace tw
