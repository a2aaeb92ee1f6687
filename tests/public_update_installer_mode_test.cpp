// The installer's command lines as the installed program answers them: the
// argument lists it refuses, the folders it will not act on, and the
// self-check of a build signed as the maker.

#include <gtest/gtest.h>

#include <QStringList>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/runtime/files/testing_files.hpp"
#include "tests/public_update_fixture.hpp"
#include "tests/sim_process.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;
using Installation = PublicUpdateInstallation;

const std::string kBuiltProgram = "Tarnwick.app/Contents/MacOS/Tarnwick";

TEST(PublicUpdateInstallerModeTest, OnlyItsOwnCommandLinesAreClaimed) {
  const auto installing = Installation::Installing::standard();
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {"Tarnwick", "--public-update-selfcheck", "--x"},
           {"Tarnwick", "--x"},
           {"Tarnwick"},
       }) {
    EXPECT_FALSE(Installation::handle(arguments)) << arguments.back();
    EXPECT_EQ(Installation::run(arguments, installing), std::nullopt) << arguments.back();
  }
  // Anywhere on the line, the install mode claims it, and refuses the list.
  EXPECT_EQ(Installation::run({"Tarnwick", "--x", "--install-public-update"}, installing), 2);
}

class PublicUpdateInstallerProcess : public PublicUpdatePlaces {
 protected:
  ProgramRun installer(const fs::path& program, const QStringList& arguments) const {
    return runProgram(program, arguments, home().string());
  }
  ProgramRun built(const QStringList& arguments) const {
    return installer(fs::path(platform::buildDirectory()) / kBuiltProgram, arguments);
  }
};

TEST_F(PublicUpdateInstallerProcess, AWrongArgumentListTouchesNothing) {
  const std::string operation = Installation::makeOperation().value().path.string();
  const QString op = QString::fromStdString(operation);
  const auto before = treeSnapshot(home());
  for (const QStringList& arguments : std::vector<QStringList>{
           {"--install-public-update", op, "42", "42", "2.3.0", "14.2"},
           {"--install-public-update", op, "43", "42", "2.3.0", "14.2"},
           {"--install-public-update", op, "41", "42", "2.3.0"},
           {"--install-public-update", op, "41", "42", "2.3.0", "14.2", "extra"},
           {"--install-public-update", op, "forty-one", "42", "2.3.0", "14.2"},
           {"--install-public-update", op, "41", "42.0", "2.3.0", "14.2"},
           {"--install-public-update", op, "0", "42", "2.3.0", "14.2"},
           {op, "--install-public-update", "41", "42", "2.3.0", "14.2"},
       }) {
    const auto run = built(arguments);
    EXPECT_EQ(run.exit, 2) << arguments.join(' ').toStdString();
    EXPECT_EQ(run.out + run.err, "") << arguments.join(' ').toStdString();
  }
  EXPECT_EQ(treeSnapshot(home()), before);
  EXPECT_FALSE(fs::exists(Installation::result()));
}

TEST_F(PublicUpdateInstallerProcess, AnInstallerAwayFromItsOperationFolderRefuses) {
  const fs::path operation = Installation::makeOperation().value().path;
  const fs::path elsewhere = home() / "elsewhere" / operation.filename();
  const fs::path named = Installation::base() / "not-a-uuid";
  for (const fs::path& folder : {elsewhere, named}) {
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms(0700));
  }
  ReleaseBundle installed(fs::canonical(apps()), "41");
  const auto before = treeSnapshot(apps());
  // The built program is no operation folder's "installer.app".
  for (const fs::path& folder : {elsewhere, named, operation}) {
    const auto run = built({"--install-public-update", QString::fromStdString(folder.string()), "41", "42", "2.3.0",
                            "14.2"});
    EXPECT_EQ(run.exit, 1) << folder;
    EXPECT_EQ(run.out + run.err, "") << folder;
    EXPECT_TRUE(fs::exists(folder)) << folder;
  }
  EXPECT_FALSE(fs::exists(Installation::result()));
  EXPECT_EQ(treeSnapshot(apps()), before);
}

TEST_F(PublicUpdateInstallerProcess, TheSelfCheckOfTheInstalledBuild) {
  if (kSanitized) GTEST_SKIP() << "the installed tree of a sanitized build is no release";
  ReleaseBundle installed(fs::canonical(apps()), "42");
  const fs::path scratch = home() / "signing";
  fs::create_directories(scratch);
  ASSERT_TRUE(installed.signAsMaker(home().string(), scratch));
  ASSERT_EQ(platform::sim::runCommand({"bundle", "notarize", installed.path().string(), "--home", home().string()}).exit,
            0);
  const fs::path program = installed.path() / "Contents/MacOS/Tarnwick";
  const auto passed = installer(program, {"--public-update-selfcheck"});
  EXPECT_EQ(passed.exit, 0);
  EXPECT_EQ(passed.out,
            "{\"schema\":1,\"publicUpdates\":true,\"signingPolicy\":\"xcode-cloud-developer-id-v3\",\"build\":42,"
            "\"controllerStarted\":false}\n");
  EXPECT_EQ(passed.err, "");

  const auto failed = [&](const char* name) {
    const auto run = installer(program, {"--public-update-selfcheck"});
    EXPECT_EQ(run.exit, 1) << name;
    EXPECT_EQ(run.out, "") << name;
    EXPECT_EQ(run.err, "Public update selfcheck failed.\n") << name;
  };
  ASSERT_TRUE(installed.sign(home().string(), {"--anchor", "another-maker"}));
  failed("signed by another anchor");

  ASSERT_TRUE(installed.signAsMaker(home().string(), scratch));
  ASSERT_EQ(installer(program, {"--public-update-selfcheck"}).exit, 0);
  ASSERT_EQ(platform::sim::runCommand({"bundle", "tamper", installed.path().string(), "--home", home().string()}).exit,
            0);
  failed("tampered with");
}

}  // namespace
}  // namespace tw::testing
