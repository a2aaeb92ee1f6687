#include "desk/desk_signals.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "platform/mac/services/distributed_center.hpp"
#include "platform/runtime/files/data_directory.hpp"
#include "platform/runtime/files/run_folder.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/sim/cli/testing_sim_mac.hpp"

namespace tw {
namespace {

class DeskSignalsTest : public ::testing::Test {
 protected:
  // Each test is a Mac of its own: its own data directory and bus.
  void SetUp() override {
    ASSERT_TRUE(home_.isValid());
    savedHome_ = qgetenv("HOME");
    qputenv("HOME", home_.path().toUtf8());
    const auto bus = platform::notificationBusFolder();
    ASSERT_TRUE(bus) << bus.error();
    center_ = std::make_unique<platform::DistributedCenter>(*bus);
    for (const auto name : {DeskSignals::committed, DeskSignals::remoteChanged}) {
      ASSERT_TRUE(center_->observe(std::string(name), [this](const auto& n) { received_.push_back(n); }));
    }
  }
  void TearDown() override {
    center_.reset();
    qputenv("HOME", savedHome_);
    testing::removeRunFolder(home_.path().toStdString());
  }

  // Posts the other signal as a marker, so that everything posted before it
  // has arrived once the marker has.
  std::vector<platform::DistributedNotification> receivedBeforeMarker() {
    DeskSignals::post(DeskSignals::remoteChanged);
    EXPECT_TRUE(
        testing::spinUntil([&] { return !received_.empty() && received_.back().name == DeskSignals::remoteChanged; }));
    auto out = received_;
    if (!out.empty()) out.pop_back();
    received_.clear();
    return out;
  }

  int argc_ = 1;
  char name_[9] = "tw_tests";
  char* argv_[2] = {name_, nullptr};
  QCoreApplication app_{argc_, argv_};
  QTemporaryDir home_;
  QByteArray savedHome_;
  std::unique_ptr<platform::DistributedCenter> center_;
  std::vector<platform::DistributedNotification> received_;
};

TEST_F(DeskSignalsTest, CommitToTheDataDirectoryIsSignalledOnce) {
  const std::filesystem::path data = dataDirectory();
  for (const std::filesystem::path& spelling : {data, data / "x" / "..", data / "." / ""}) {
    DeskSignals::postCommit(spelling);
    const auto received = receivedBeforeMarker();
    ASSERT_EQ(received.size(), 1u) << spelling;
    EXPECT_EQ(received[0].name, DeskSignals::committed);
    EXPECT_FALSE(received[0].object);
    EXPECT_TRUE(received[0].userInfo.empty());
  }
}

TEST_F(DeskSignalsTest, CommitElsewhereIsNotSignalled) {
  const std::filesystem::path data = dataDirectory();
  // A link to the data directory is another folder by its text.
  const std::filesystem::path link = std::filesystem::path(home_.path().toStdString()) / "link";
  std::filesystem::create_directory_symlink(data, link);
  for (const std::filesystem::path& other : {data / "profiles", data.parent_path(), link}) {
    DeskSignals::postCommit(other);
  }
  EXPECT_TRUE(receivedBeforeMarker().empty());
}

}  // namespace
}  // namespace tw
