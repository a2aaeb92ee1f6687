// The live edge regions as one helper process reads them, read after read,
// from a simulated Mac whose desk answers as a test stages it.

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <fstream>

#include "base/json_coding.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"
#include "tests/simulated_mac.hpp"

namespace tw {
namespace {

class EdgeRegionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mac_.initialized());
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", QString::fromStdString(mac_.home()));
    reader_.setProcessEnvironment(environment);
  }
  void TearDown() override {
    reader_.closeWriteChannel();
    if (!reader_.waitForFinished(5'000)) reader_.kill();
  }
  void start() {
    reader_.start(QString::fromStdString((testing::buildDirectory() / "tw_region_reader").string()), {});
    ASSERT_TRUE(reader_.waitForStarted(10'000));
  }
  void sim(const QStringList& words) {
    const auto run = mac_.sim(words);
    ASSERT_EQ(run.exit, 0) << run.err;
  }
  json::Json read(double timeout) {
    reader_.write(QByteArray::fromStdString("read " + std::to_string(timeout) + "\n"));
    while (!reader_.canReadLine()) {
      if (!reader_.waitForReadyRead(10'000)) return nullptr;
    }
    return json::Json::parse(reader_.readLine().toStdString(), nullptr, false);
  }
  void stageExplicit(const json::Json& regions) {
    const std::string file = mac_.home() + "/regions.json";
    std::ofstream(file) << regions.dump();
    sim({"desk", "regions", "explicit", QString::fromStdString(file)});
  }

  testing::SimulatedMac mac_;
  QProcess reader_;
};

const json::Json kRegion = {{"id", {{"device", "D"}, {"display", "U"}}}, {"edge", "right"}, {"rect", {1000, 0, 1, 500}}};

TEST_F(EdgeRegionsTest, AnEmptyAnswerIsPresentAndTheConnectionIsKept) {
  stageExplicit(json::Json::array());
  start();
  EXPECT_EQ(read(1.5), (json::Json{{"regions", json::Json::array()}, {"connections", 1}}));
  stageExplicit(json::Json::array({kRegion}));
  EXPECT_EQ(read(1.5), (json::Json{{"regions", json::Json::array({kRegion})}, {"connections", 1}}));
}

TEST_F(EdgeRegionsTest, AFailedReadDropsItsConnection) {
  stageExplicit(json::Json::array({kRegion, {{"id", 1}}, kRegion}));
  start();
  EXPECT_EQ(read(1.5)["regions"], nullptr) << "one element of three does not decode";
  stageExplicit(json::Json::array({kRegion}));
  EXPECT_EQ(read(1.5), (json::Json{{"regions", json::Json::array({kRegion})}, {"connections", 2}}));

  sim({"desk", "regions", "delay", "400"});
  EXPECT_EQ(read(0.15)["regions"], nullptr) << "a reply later than the limit";
  sim({"desk", "regions", "delay", "0"});
  sim({"desk", "regions", "error"});
  EXPECT_EQ(read(1.5), (json::Json{{"regions", nullptr}, {"connections", 3}}));
}

TEST_F(EdgeRegionsTest, WithoutTheRegionClassTheServiceIsNeverAsked) {
  sim({"mac", "set", "framework", "edgeRegionService", "false"});
  start();
  EXPECT_EQ(read(1.5), (json::Json{{"regions", nullptr}, {"connections", 0}}));
  sim({"mac", "set", "framework", "edgeRegionService", "true"});
  EXPECT_EQ(read(1.5), (json::Json{{"regions", nullptr}, {"connections", 0}})) << "decided once per process";
}

}  // namespace
}  // namespace tw
