// The windows and sheets a person sees, as a person reading Korean, or
// English, sees them. The test program's own tables are empty (it is no
// bundle), so a copy of it is placed in a bundle with the shipped tables and
// run on a new simulated Mac, which prefers Korean, or one set to English:
// there the views' "ShownInKorean" checks run, each drawing its window and
// finding no English key among the texts shown, and the checks that a text
// or a sheet fits at its longest translation ("ShownInKoreanAndEnglish") run
// in both languages. Set TW_KOREAN_PICTURES to a folder to keep the pictures
// they draw.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <regex>
#include <string>

#include "platform/sim/commands.hpp"
#include "platform/testing_build_paths.hpp"
#include "tests/sim_process.hpp"

namespace tw::testing {
namespace {

// The test program's report, run as a copy in a bundle with the shipped
// tables on a new simulated Mac that prefers `language` (empty: the new
// Mac's own Korean), with only the tests `filter` names.
std::string runCopyInBundle(const std::string& language, const std::string& filter) {
  // Beside the test program, so that the copy can be a hard link.
  QTemporaryDir folder(QString::fromStdString((buildDirectory() / "korean-windows-XXXXXX").string()));
  EXPECT_TRUE(folder.isValid());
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
  EXPECT_EQ(platform::sim::runCommand({"mac", "init", "--quiet", "--home", home.string()}).exit, 0);
  if (!language.empty()) {
    EXPECT_EQ(platform::sim::runCommand({"language", "set", language, "--home", home.string()}).exit, 0);
  }
  const auto run = runApplicationProgram(program, {QString::fromStdString("--gtest_filter=" + filter)}, home.string());
  const std::string report = run.out + run.err;
  EXPECT_EQ(run.exit, 0) << report;
  return report;
}

int testsRun(const std::string& report) {
  std::smatch ran;
  if (!std::regex_search(report, ran, std::regex(R"(\[==========\] (\d+) tests? from)"))) return 0;
  return std::stoi(ran[1]);
}

TEST(KoreanWindows, EveryWindowAndSheetShowsTheKoreanTables) {
  const std::string report = runCopyInBundle("", "*ShownInKorean*:*Korean*Panel*:*CodeRow*");
  EXPECT_EQ(report.find("[  SKIPPED ]"), std::string::npos) << "the copy did not show Korean:\n" << report;
  EXPECT_GE(testsRun(report), 7) << report;
}

TEST(KoreanWindows, InEnglishEveryTextAndSheetFitsToo) {
  // The check that the copy's tables are English is among them, and it
  // skips otherwise.
  const std::string report = runCopyInBundle("en", "*ShownInKoreanAndEnglish*:*TheTablesOfTheRunAreEnglish*");
  EXPECT_EQ(report.find("[  SKIPPED ]"), std::string::npos) << "the copy did not show English:\n" << report;
  EXPECT_GE(testsRun(report), 3) << report;
}

}  // namespace
}  // namespace tw::testing
