#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#include "base/json_coding.hpp"
#include "platform/sim/cli/commands.hpp"
#include "tests/sim_process.hpp"

namespace tw::platform::sim {
namespace {

class SimCommands : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(sim({"mac", "init", "--quiet"}).exit, 0); }

  CommandResult sim(std::vector<std::string> words) {
    words.push_back("--home");
    words.push_back(home());
    return runCommand(words);
  }
  json::Json show() { return json::parse(sim({"show"}).out).value(); }
  // number → [x, y, w, h] of every connected display
  std::map<int, std::vector<double>> bounds() {
    std::map<int, std::vector<double>> out;
    const auto state = show();
    for (const auto& d : state["arrangement"]) out[d["number"].get<int>()] = d["bounds"].get<std::vector<double>>();
    return out;
  }
  int mainNumber() {
    const auto state = show();
    for (const auto& d : state["arrangement"]) {
      if (d["main"].get<bool>()) return d["number"].get<int>();
    }
    return 0;
  }
  std::string home() const { return dir_.path().toStdString(); }

  QTemporaryDir dir_;
};

TEST_F(SimCommands, InitMakesTheDefaultDeskInOwnerOnlyFiles) {
  const auto state = show();
  using B = std::vector<double>;
  EXPECT_EQ(bounds(), (std::map<int, B>{{1, B{0, 0, 1512, 982}}, {2, B{1512, 0, 2560, 1440}}}));
  EXPECT_EQ(mainNumber(), 1);

  // The monitor's EDID carries the same serial number as the display record.
  const auto& monitor = state["displays"]["displays"][1];
  const QByteArray edid = QByteArray::fromBase64(QByteArray::fromStdString(monitor["edid"].get<std::string>()));
  ASSERT_EQ(edid.size(), 128);
  const uint32_t serial =
      uint8_t(edid[12]) | uint8_t(edid[13]) << 8 | uint8_t(edid[14]) << 16 | uint32_t(uint8_t(edid[15])) << 24;
  EXPECT_EQ(serial, monitor["serial"].get<uint32_t>());
  EXPECT_NE(serial, 0u);

  struct stat st {};
  ASSERT_EQ(::stat((home() + "/.tarnwick-sim").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home() + "/.tarnwick-sim")) {
    ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, S_ISDIR(st.st_mode) ? 0700u : 0600u) << entry.path();
  }
  EXPECT_EQ(sim({"mac", "init"}).exit, 1);  // one Mac per home
}

TEST_F(SimCommands, DisplayChangesKeepTheArrangementValid) {
  using B = std::vector<double>;
  const auto generation = [&] { return show()["displays"]["generation"].get<int>(); };
  const int before = generation();

  // Refused changes leave the file as it was.
  EXPECT_EQ(sim({"display", "add", "--external", "--at", "0,0"}).exit, 1);
  EXPECT_EQ(sim({"display", "move", "2", "1000,0"}).exit, 1);
  EXPECT_EQ(sim({"display", "move", "1", "10,0"}).exit, 1);  // nothing left at (0, 0)
  EXPECT_EQ(sim({"display", "move", "9", "10,0"}).exit, 1);
  EXPECT_EQ(generation(), before);

  for (const std::vector<std::string>& misuse :
       std::vector<std::vector<std::string>>{{"display", "add"},
                                             {"display", "set", "1", "rotation", "45"},
                                             {"display", "add", "--external", "--mode", "wide"},
                                             {"clock", "advance", "soon"},
                                             {"fault", "add", "pmset"},
                                             {"display", "frobnicate"}}) {
    EXPECT_EQ(sim(misuse).exit, 2) << misuse[1];
  }

  ASSERT_EQ(sim({"display", "add", "--external", "--serial", "7", "--mode", "1920x1080@60"}).exit, 0);
  EXPECT_EQ(bounds()[3], (B{4072, 0, 1920, 1080}));
  ASSERT_EQ(sim({"display", "move", "3", "-1920,100"}).exit, 0);

  // The main display goes: the built-in is gone, so the lowest number takes (0, 0).
  ASSERT_EQ(sim({"display", "unplug", "1"}).exit, 0);
  EXPECT_EQ(mainNumber(), 2);
  EXPECT_EQ(bounds(), (std::map<int, B>{{2, B{0, 0, 2560, 1440}}, {3, B{-3432, 100, 1920, 1080}}}));

  // It comes back where it no longer fits: it moves right of everything.
  ASSERT_EQ(sim({"display", "replug", "1"}).exit, 0);
  EXPECT_EQ(mainNumber(), 2);
  EXPECT_EQ(bounds()[1], (B{2560, 0, 1512, 982}));
  // Or where the system puts it.
  ASSERT_EQ(sim({"display", "unplug", "1"}).exit, 0);
  ASSERT_EQ(sim({"display", "replug", "1", "--at", "-1512,-200"}).exit, 0);
  EXPECT_EQ(bounds()[1], (B{-1512, -200, 1512, 982}));

  ASSERT_EQ(sim({"display", "mode", "2", "1920x1080"}).exit, 0);
  EXPECT_EQ(bounds()[2], (B{0, 0, 1920, 1080}));
  ASSERT_EQ(sim({"display", "set", "3", "rotation", "90"}).exit, 0);
  EXPECT_EQ(bounds()[3], (B{-3432, 100, 1080, 1920}));

  // A mirror takes its source's place; when the source goes, it stops mirroring.
  ASSERT_EQ(sim({"display", "set", "1", "mirror", "3"}).exit, 0);
  EXPECT_EQ(bounds()[1], (B{-3432, 100, 1512, 982}));
  EXPECT_EQ(sim({"display", "set", "3", "mirror", "2"}).exit, 1);  // a source mirrors nothing
  ASSERT_EQ(sim({"display", "remove", "3"}).exit, 0);
  EXPECT_TRUE(show()["displays"]["displays"][0]["mirrorOf"].is_null());
  EXPECT_EQ(show()["arrangement"].size(), 2u);
}

TEST_F(SimCommands, FaultsFireAsCountedAndEveryRunIsRecorded) {
  const auto pmset = [&] { return testing::runBuilt("sim-bin/pmset", {"-g", "custom"}, home()); };
  EXPECT_EQ(pmset().exit, 0);

  ASSERT_EQ(sim({"fault", "add", "program:pmset", "--arg-prefix", "-g", "--stdout", "AC Power:\n", "--exit", "3",
                 "--count", "1"})
                .exit,
            0);
  ASSERT_EQ(sim({"fault", "add", "program:pmset", "--arg", "-b"}).exit, 0);
  const auto faulted = pmset();
  EXPECT_EQ(faulted.exit, 3);
  EXPECT_EQ(faulted.out, "AC Power:\n");
  // Used up; the other rule does not match these arguments.
  const auto plain = testing::runBuilt("tarnwick-sim", {"pmset", "-g", "custom"}, home());
  EXPECT_EQ(plain.exit, 0);
  EXPECT_NE(plain.out.find("Battery Power:"), std::string::npos);
  EXPECT_EQ(json::parse(sim({"fault", "list"}).out).value().size(), 1u);

  const auto calls = json::parse(sim({"record", "calls", "--persona", "pmset"}).out).value();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1]["exit"], 3);
  EXPECT_EQ(calls[2]["argv"], json::Json::array({"-g", "custom"}));
  EXPECT_EQ(sim({"fault", "clear"}).exit, 0);
  EXPECT_EQ(sim({"fault", "clear", "fault-1"}).exit, 1);
}

TEST_F(SimCommands, AProgramLinkWithoutAStandInExits127) {
  const std::string link = home() + "/notaprogram";
  ASSERT_EQ(::symlink((buildDirectory() + "/tarnwick-sim").c_str(), link.c_str()), 0);
  QProcess process;
  process.start(QString::fromStdString(link), {});
  ASSERT_TRUE(process.waitForFinished(30'000));
  EXPECT_EQ(process.exitCode(), 127);
}

TEST_F(SimCommands, SshPutsTheMacsConfigurationFirstAndKeepsTheArguments) {
  if (::access("/usr/bin/ssh", X_OK) != 0) GTEST_SKIP() << "no OpenSSH client";
  // -G prints the configuration ssh would use, without connecting.
  const auto resolve = [&] { return testing::runBuilt("sim-bin/ssh", {"-G", "mac-b.sim"}, home()); };
  EXPECT_NE(resolve().out.find("hostname mac-b.sim"), std::string::npos);

  std::filesystem::create_directories(home() + "/.tarnwick-sim/ssh");
  std::ofstream(home() + "/.tarnwick-sim/ssh/config") << "Host mac-b.sim\n  HostName 127.0.0.1\n  Port 2222\n";
  ::chmod((home() + "/.tarnwick-sim/ssh/config").c_str(), 0600);
  const auto run = resolve();
  EXPECT_EQ(run.exit, 0) << run.err;
  EXPECT_NE(run.out.find("hostname 127.0.0.1"), std::string::npos);
  EXPECT_NE(run.out.find("port 2222"), std::string::npos);
}

}  // namespace
}  // namespace tw::platform::sim
