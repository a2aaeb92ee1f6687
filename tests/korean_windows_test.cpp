// The windows and sheets a person sees, as a person reading Korean sees them,
// and as one reading English does. The test program's own tables are empty
// (it is no bundle), so a copy of it is placed in a bundle with the shipped
// tables and run on a new simulated Mac, which prefers Korean, or on one set
// to English: there the views' "ShownInKorean" checks run, each drawing its
// window and finding no English key among the texts shown, or their
// "ShownInEnglish" checks, finding no Korean text but names; the checks that
// a text or a sheet fits at its longest translation ("ShownInKoreanAndEnglish")
// run in both. Set TW_KOREAN_PICTURES to a folder to keep the pictures they
// draw.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <regex>
#include <string>

#include "platform/runtime/files/testing_build_paths.hpp"
#include "platform/sim/cli/commands.hpp"
#include "tests/sim_process.hpp"

namespace tw::testing {
namespace {

// Runs the copy on a Mac that prefers `language`, with the view checks that
// `filter` names: each passes, none skips, and at least `atLeast` ran.
void runTheCopy(const std::string& language, const QString& filter, int atLeast) {
  // Beside the test program, so that the copy can be a hard link.
  QTemporaryDir folder(QString::fromStdString((buildDirectory() / "korean-windows-XXXXXX").string()));
  ASSERT_TRUE(folder.isValid());
  const std::filesystem::path root = folder.path().toStdString();
  const auto contents = root / "Tarnwick.app" / "Contents";
  std::filesystem::create_directories(contents / "MacOS");
  std::filesystem::create_directory_symlink(sourceDirectory() / "bundle/resources", contents / "Resources");
  const auto program = contents / "MacOS" / "tw_tests";
  std::error_code linked;
  std::filesystem::create_hard_link(std::filesystem::read_symlink("/proc/self/exe"), program, linked);
  if (linked) std::filesystem::copy_file(std::filesystem::read_symlink("/proc/self/exe"), program);
  // The copy finds the source tree through the build folder's cache, as the
  // test program does.
  std::filesystem::create_symlink(buildDirectory() / "CMakeCache.txt", contents / "MacOS" / "CMakeCache.txt");
  const auto home = root / "home";
  std::filesystem::create_directories(home);
  ASSERT_EQ(platform::sim::runCommand({"mac", "init", "--quiet", "--home", home.string()}).exit, 0);
  if (language != "ko") {
    ASSERT_EQ(platform::sim::runCommand({"language", "set", language, "--home", home.string()}).exit, 0);
  }

  const auto run = runApplicationProgram(program, {"--gtest_filter=" + filter}, home.string());
  const std::string report = run.out + run.err;
  // The copy's report, as this test prints it: ctest takes a skip's mark
  // anywhere in a test's output for a skip of that test, so a copy whose
  // checks skipped would read as skipped here instead of failed.
  std::string shown = report;
  for (auto at = shown.find("[  SKIPPED ]"); at != std::string::npos; at = shown.find("[  SKIPPED ]", at)) {
    shown.replace(at, 12, "[ (skipped) ]");
  }
  EXPECT_EQ(run.exit, 0) << shown;
  EXPECT_EQ(report.find("[  SKIPPED ]"), std::string::npos) << "the copy did not show " << language << ":\n" << shown;
  std::smatch ran;
  ASSERT_TRUE(std::regex_search(report, ran, std::regex(R"(\[==========\] (\d+) tests? from)"))) << shown;
  EXPECT_GE(std::stoi(ran[1]), atLeast) << shown;
}

TEST(KoreanWindows, EveryWindowAndSheetShowsTheKoreanTables) {
  runTheCopy("ko", "*ShownInKorean*:*Korean*Panel*:*CodeRow*", 7);
}

TEST(KoreanWindows, EveryWindowAndSheetShowsTheEnglishTables) { runTheCopy("en", "*ShownInEnglish*", 7); }

// The check that the copy's tables are English is among them, and it fails
// in any other run.
TEST(KoreanWindows, InEnglishEveryTextAndSheetFitsToo) {
  runTheCopy("en", "*ShownInKoreanAndEnglish*:*TheTablesOfTheRunAreEnglish*", 3);
}

}  // namespace
}  // namespace tw::testing
