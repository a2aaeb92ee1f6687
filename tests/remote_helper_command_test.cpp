#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <QTemporaryDir>

#include "bundle/app_build_scope.hpp"
#include "links/process_runner.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

void writeExecutable(const fs::path& path, const std::string& text, mode_t mode) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
  ::chmod(path.c_str(), mode);
}

TEST(AppBuildScope, RemoteHelperCommandRunsTheInstalledHelperInAShell) {
  QTemporaryDir dir;
  const std::string applications = dir.path().toStdString() + "/it's $(here) \"x\"";
  const auto legacy = fs::path(applications) / "Quorvane.app/Contents/Helpers/QuorvaneHelper";
  const auto current = fs::path(applications) / "Tarnwick.app/Contents/Helpers/Tarnwick Helper";
  writeExecutable(legacy, "#!/bin/sh\necho legacy; cat\n", 0755);

  const auto line = AppBuildScope::remoteHelperCommand(applications);
  auto ran = checkedProcess("/bin/sh", {"-c", line}, std::string("request"));
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_EQ(*ran, "legacy\nrequest");

  writeExecutable(current, "#!/bin/sh\necho current\n", 0755);
  ran = checkedProcess("/bin/sh", {"-c", line});
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_EQ(*ran, "current\n");
}

}  // namespace
}  // namespace tw
