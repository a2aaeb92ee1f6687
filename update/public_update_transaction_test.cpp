#include "update/public_update_transaction.hpp"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/runtime/files/testing_files.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "update/public_update_owned_operation.hpp"
#include "update/testing_public_update_failure.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using testing::failsWith;
using Steps = PublicUpdateTransaction::Steps;

// Every file below `root` by its relative path, with its bytes (a link as
// "-> target").
std::map<std::string, std::string> treeOf(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = entry.path().lexically_relative(root).string();
    if (entry.is_symlink()) {
      tree[name] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      tree[name] = testing::fileContents(entry.path());
    }
  }
  return tree;
}

void writeBundle(const fs::path& bundle, const std::string& version) {
  fs::create_directories(bundle / "Contents/MacOS");
  std::ofstream(bundle / "Contents/Info.plist") << "build " << version;
  std::ofstream(bundle / "Contents/MacOS/Tarnwick") << "executable " << version;
}

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<fs::path> privateFolderIn(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(PublicUpdateTransaction::privatePrefix)) return entry.path();
  }
  return std::nullopt;
}

PublicUpdateResult<void> succeed() { return {}; }

// An applications folder holding Tarnwick.app at version A, and a candidate
// at version B elsewhere.
class PublicUpdateTransactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(applications());
    writeBundle(target(), "A");
    writeBundle(candidate(), "B");
    fs::create_symlink("MacOS/Tarnwick", candidate() / "Contents/Link");
    before_ = treeOf(target());
  }

  fs::path root() const { return folder_.path().toStdString(); }
  fs::path applications() const { return root() / "Applications"; }
  fs::path target() const { return applications() / "Tarnwick.app"; }
  fs::path candidate() const { return root() / "staged/Tarnwick.app"; }

  // Steps that all pass and copy with the filesystem library; each test
  // changes the one it is about.
  Steps passing() {
    Steps steps;
    steps.verify = [this](const fs::path& bundle, const fs::path& against) {
      verified_.push_back(bundle);
      EXPECT_EQ(against, target());
      return succeed();
    };
    steps.beforeSwap = succeed;
    steps.readiness = succeed;
    steps.rollbackQuiesce = succeed;
    steps.copy = [](const fs::path& from, const fs::path& to) -> PublicUpdateResult<void> {
      fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
      return {};
    };
    return steps;
  }

  QTemporaryDir folder_;
  std::map<std::string, std::string> before_;
  std::vector<fs::path> verified_;
};

TEST_F(PublicUpdateTransactionTest, AReadyBuildReplacesTheTargetThroughDitto) {
  Steps steps = passing();
  steps.copy = PublicUpdateTransaction::copyBundle;
  ASSERT_TRUE(PublicUpdateTransaction::run(candidate(), target(), steps));
  EXPECT_EQ(treeOf(target()), treeOf(candidate()));
  EXPECT_EQ(namesIn(applications()), std::vector<std::string>{"Tarnwick.app"});
  // The candidate once, then its private copy before and right at the swap.
  ASSERT_EQ(verified_.size(), 3u);
  EXPECT_EQ(verified_[0], candidate());
  EXPECT_EQ(verified_[1].filename(), "candidate.app");
  EXPECT_EQ(verified_[2], verified_[1]);
}

TEST_F(PublicUpdateTransactionTest, ABuildThatDoesNotComeUpIsRolledBack) {
  Steps steps = passing();
  const auto notReady = std::make_error_code(std::errc::timed_out);
  std::optional<fs::path> privateFolder;
  steps.readiness = [&]() -> PublicUpdateResult<void> {
    privateFolder = privateFolderIn(applications());
    EXPECT_EQ(treeOf(target()), treeOf(candidate()));
    return Unexpected{PublicUpdateFailure(notReady)};
  };
  bool quiesced = false;
  steps.rollbackQuiesce = [&] {
    quiesced = true;
    return succeed();
  };
  const auto result = PublicUpdateTransaction::run(candidate(), target(), steps);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), PublicUpdateFailure(notReady));
  EXPECT_TRUE(quiesced);
  EXPECT_EQ(treeOf(target()), before_);
  ASSERT_TRUE(privateFolder);
  EXPECT_FALSE(fs::exists(*privateFolder));
}

TEST_F(PublicUpdateTransactionTest, AFailedRollbackKeepsThePreviousBundleInThePrivateFolder) {
  Steps steps = passing();
  steps.readiness = [] { return PublicUpdateResult<void>(publicUpdateFailure(PublicUpdateError::installation)); };
  steps.rollbackQuiesce = [] { return PublicUpdateResult<void>(publicUpdateFailure(PublicUpdateError::network)); };
  EXPECT_TRUE(failsWith(PublicUpdateTransaction::run(candidate(), target(), steps), PublicUpdateError::installation));
  const auto privateFolder = privateFolderIn(applications());
  ASSERT_TRUE(privateFolder);
  EXPECT_EQ(treeOf(*privateFolder / "previous.app"), before_);
  EXPECT_EQ(fs::status(*privateFolder).permissions(), fs::perms::owner_all);
}

TEST_F(PublicUpdateTransactionTest, ATargetReplacedBeforeTheSwapIsLeftAlone) {
  Steps steps = passing();
  steps.beforeSwap = [this] {
    fs::rename(target(), root() / "moved.app");
    fs::create_directory(target());
    std::ofstream(target() / "other") << "someone else's";
    return succeed();
  };
  EXPECT_TRUE(failsWith(PublicUpdateTransaction::run(candidate(), target(), steps), PublicUpdateError::installation));
  EXPECT_EQ(treeOf(target()), (std::map<std::string, std::string>{{"other", "someone else's"}}));
  EXPECT_EQ(namesIn(applications()), std::vector<std::string>{"Tarnwick.app"});
}

TEST_F(PublicUpdateTransactionTest, ACandidateRefusedFirstCreatesNothing) {
  Steps steps = passing();
  bool copied = false;
  steps.verify = [](const fs::path&, const fs::path&) {
    return PublicUpdateResult<void>(publicUpdateFailure(PublicUpdateError::verification));
  };
  steps.copy = [&](const fs::path&, const fs::path&) {
    copied = true;
    return succeed();
  };
  EXPECT_TRUE(failsWith(PublicUpdateTransaction::run(candidate(), target(), steps), PublicUpdateError::verification));
  EXPECT_FALSE(copied);
  EXPECT_EQ(namesIn(applications()), std::vector<std::string>{"Tarnwick.app"});
  EXPECT_EQ(treeOf(target()), before_);
}

TEST_F(PublicUpdateTransactionTest, APrivateFolderSwappedMeanwhileIsNotRemoved) {
  Steps steps = passing();
  fs::path impostor;
  steps.readiness = [&] {
    impostor = privateFolderIn(applications()).value();
    fs::rename(impostor, root() / "swapped-out");
    fs::create_directory(impostor);
    std::ofstream(impostor / "keep") << "kept";
    return succeed();
  };
  ASSERT_TRUE(PublicUpdateTransaction::run(candidate(), target(), steps));
  EXPECT_EQ(treeOf(impostor), (std::map<std::string, std::string>{{"keep", "kept"}}));
  EXPECT_EQ(treeOf(root() / "swapped-out/previous.app"), before_);
}

TEST_F(PublicUpdateTransactionTest, AnOwnedOperationGoesUnlessReplaced) {
  const fs::path operation = root() / "operation";
  fs::create_directories(operation / "inner");
  fs::create_symlink(target(), operation / "inner/link");
  // Held while the work runs: nobody may take it for left behind.
  bool held = false;
  const auto failed = PublicUpdateOwnedOperation::withCleanup(operation, [&] {
    const platform::UniqueFd folder(::open(operation.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    held = folder && !PublicUpdateHold::unheld(folder.get());
    return PublicUpdateResult<int>(publicUpdateFailure(PublicUpdateError::installation));
  });
  EXPECT_TRUE(held);
  EXPECT_TRUE(failsWith(failed, PublicUpdateError::installation));
  EXPECT_FALSE(fs::exists(operation));
  EXPECT_EQ(treeOf(target()), before_);  // the link was removed, never followed

  fs::create_directory(operation);
  const auto replaced = PublicUpdateOwnedOperation::withCleanup(operation, [&] {
    fs::rename(operation, root() / "old-operation");
    fs::create_directory(operation);
    return PublicUpdateResult<int>(7);
  });
  ASSERT_TRUE(replaced);
  EXPECT_EQ(*replaced, 7);
  EXPECT_TRUE(fs::is_directory(operation));

  bool ran = false;
  const auto missing = PublicUpdateOwnedOperation::withCleanup(root() / "absent", [&] {
    ran = true;
    return PublicUpdateResult<int>(1);
  });
  EXPECT_TRUE(failsWith(missing, PublicUpdateError::installation));
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace tw
