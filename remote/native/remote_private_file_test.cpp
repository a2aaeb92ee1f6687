#include "remote/native/remote_private_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

namespace tw {
namespace {

namespace fs = std::filesystem;

size_t openDescriptorCount() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

void writePrivateFile(const fs::path& path, const std::string& bytes, mode_t mode = 0600) {
  std::ofstream(path, std::ios::binary) << bytes;
  ::chmod(path.c_str(), mode);
}

void growTheFile(int fd) {
  // A second writer appends after the size was taken.
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  std::ofstream(path, std::ios::binary | std::ios::app) << "+";
}

TEST(RemotePrivateFile, AcceptsOnlyAPrivateRegularFileOfTheExactSize) {
  QTemporaryDir temporary;
  const fs::path root = temporary.path().toStdString();
  const std::string bytes36(36, 'a');
  writePrivateFile(root / "good", bytes36);
  writePrivateFile(root / "empty", "");
  writePrivateFile(root / "shared", bytes36, 0640);
  writePrivateFile(root / "linked", bytes36);
  fs::create_hard_link(root / "linked", root / "second-name");
  fs::create_symlink(root / "good", root / "link");
  fs::create_directory(root / "folder");

  struct Case {
    const char* name;
    const char* file;
    RemotePrivateFile::Range range;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"exact size", "good", {36, 36}, bytes36},
      {"other size", "good", {37, 37}, std::nullopt},
      {"symbolic link to a good file", "link", {36, 36}, std::nullopt},
      {"group-readable", "shared", {36, 36}, std::nullopt},
      {"second hard link", "linked", {36, 36}, std::nullopt},
      {"directory", "folder", {0, 4096}, std::nullopt},
      {"missing", "absent", {0, 36}, std::nullopt},
      {"empty file, empty range", "empty", {0, 0}, std::string()},
      {"empty file, range from 1", "empty", {1, 2048}, std::nullopt},
  };
  const size_t descriptors = openDescriptorCount();
  for (const auto& c : cases) {
    EXPECT_EQ(RemotePrivateFile::read((root / c.file).string(), c.range), c.expected) << c.name;
    EXPECT_EQ(openDescriptorCount(), descriptors) << c.name;
  }
}

TEST(RemotePrivateFile, AFileThatGrowsDuringTheReadIsRefused) {
  QTemporaryDir temporary;
  const fs::path file = fs::path(temporary.path().toStdString()) / "growing";
  writePrivateFile(file, std::string(36, 'a'));
  const size_t descriptors = openDescriptorCount();

  RemotePrivateFile::afterExamineForTesting = growTheFile;
  const auto read = RemotePrivateFile::read(file.string(), {36, 36});
  RemotePrivateFile::afterExamineForTesting = nullptr;

  EXPECT_EQ(read, std::nullopt);
  EXPECT_EQ(fs::file_size(file), 37u);
  EXPECT_EQ(openDescriptorCount(), descriptors);
}

}  // namespace
}  // namespace tw
