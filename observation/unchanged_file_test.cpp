#include "observation/unchanged_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTemporaryDir>
#include <fstream>
#include <limits>

#include "model/frame.hpp"
#include "platform/runtime/files/testing_files.hpp"

namespace tw {
namespace {

TEST(UnchangedFileTest, AnEqualValueLeavesTheFileAlone) {
  QTemporaryDir temp;
  const std::string path = temp.path().toStdString() + "/layout-cache.json";
  const Frame frame{1, 2, 3, 4};

  // Another key order and spacing, equal once decoded.
  std::ofstream(path) << R"({ "height": 4, "width": 3, "y": 2, "x": 1 })";
  const auto before = testing::fileStatus(path);
  ASSERT_TRUE(UnchangedFile::write(frame, path));
  EXPECT_TRUE(testing::untouched(before, testing::fileStatus(path)));

  struct Case {
    const char* what;
    const char* existing;  // nullptr: no file
  };
  const Case cases[] = {
      {"missing", nullptr},
      {"undecodable", "{"},
      {"another type", R"({"x":1})"},
      {"different", R"({"x":1,"y":2,"width":3,"height":5})"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(path);
    if (c.existing) std::ofstream(path) << c.existing;
    ASSERT_TRUE(UnchangedFile::write(frame, path)) << c.what;
    EXPECT_EQ(testing::fileContents(path), json::encode(frame)) << c.what;
    EXPECT_EQ(testing::fileStatus(path).st_mode & 07777, 0600u) << c.what;
  }

  const auto failed = UnchangedFile::write(Frame{std::numeric_limits<double>::infinity(), 0, 1, 1}, path);
  EXPECT_FALSE(failed);
  EXPECT_EQ(testing::fileContents(path), json::encode(frame));
}

TEST(UnchangedFileTest, RawBytesCompareByteForByte) {
  QTemporaryDir temp;
  const std::string path = temp.path().toStdString() + "/own-device.txt";
  ASSERT_TRUE(UnchangedFile::write(std::string_view("device-1\n"), path));
  const auto before = testing::fileStatus(path);
  ASSERT_TRUE(UnchangedFile::write(std::string_view("device-1\n"), path));
  EXPECT_TRUE(testing::untouched(before, testing::fileStatus(path)));
  ASSERT_TRUE(UnchangedFile::write(std::string_view("device-1"), path));
  EXPECT_EQ(testing::fileContents(path), "device-1");
}

}  // namespace
}  // namespace tw
