#include "observation/executable_generation.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

namespace tw {
namespace {

TEST(ExecutableGenerationTest, ReplacingTheFileEndsTheGeneration) {
  QTemporaryDir temp;
  const std::string folder = temp.path().toStdString();
  const std::string program = folder + "/helper";
  std::ofstream(program) << "first build";

  struct stat st {};
  ASSERT_EQ(::stat(program.c_str(), &st), 0);
  const ExecutableGeneration generation(program);
  EXPECT_EQ(generation.initial, std::to_string(st.st_dev) + "|" + std::to_string(st.st_ino) + "|" +
                                    std::to_string(st.st_mtim.tv_sec) + "|" + std::to_string(st.st_mtim.tv_nsec) +
                                    "|11");
  EXPECT_TRUE(generation.isCurrent());

  // Followed through a link: the link names the same file.
  const std::string link = folder + "/link";
  ASSERT_EQ(::symlink(program.c_str(), link.c_str()), 0);
  EXPECT_EQ(ExecutableGeneration(link).initial, generation.initial);

  // An update puts a new file in place: a new inode, whatever its times.
  std::ofstream(folder + "/helper.new") << "first build";
  std::filesystem::rename(folder + "/helper.new", program);
  EXPECT_FALSE(generation.isCurrent());

  const ExecutableGeneration rewritten(program);
  std::ofstream(program, std::ios::app) << "!";  // same inode, new size
  EXPECT_FALSE(rewritten.isCurrent());

  const ExecutableGeneration missing(folder + "/absent");
  EXPECT_FALSE(missing.initial);
  std::ofstream(folder + "/absent") << "appeared later";
  EXPECT_FALSE(missing.isCurrent());

  std::filesystem::remove(program);
  EXPECT_FALSE(ExecutableGeneration(link).isCurrent());
}

}  // namespace
}  // namespace tw
