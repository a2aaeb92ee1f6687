#include "platform/sim/state/state_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTemporaryDir>
#include <cstdio>
#include <fstream>
#include <string>

namespace tw::platform::sim {
namespace {

class CachedStateFileTest : public ::testing::Test {
 protected:
  std::string path() const { return dir_.path().toStdString() + "/console.json"; }

  // Replaces the file whole, as every writer does: a new file renamed over it.
  void replace(int generation) const {
    const std::string temporary = dir_.path().toStdString() + "/.console.json.next";
    {
      std::ofstream out(temporary, std::ios::trunc);
      out << R"({"schema": 1, "generation": )" << generation << "}\n";
    }
    ASSERT_EQ(::chmod(temporary.c_str(), 0600), 0);
    ASSERT_EQ(std::rename(temporary.c_str(), path().c_str()), 0);
  }

  int64_t generationRead(const CachedStateFile& file) const {
    const auto document = file.read();
    EXPECT_TRUE(document) << document.error();
    return document ? (*document)->at("generation").get<int64_t>() : -1;
  }

  QTemporaryDir dir_;
};

TEST_F(CachedStateFileTest, EveryReplacementShowsAtOnce) {
  const CachedStateFile file(path());
  replace(1);
  EXPECT_EQ(generationRead(file), 1);
  EXPECT_EQ(generationRead(file), 1);
  // Two replacements of the same size back to back, with no read between
  // them: the second would get the inode of the version read first if that
  // one were free, within one timestamp tick.
  replace(2);
  replace(3);
  EXPECT_EQ(generationRead(file), 3);
  replace(4);
  EXPECT_EQ(generationRead(file), 4);
}

TEST_F(CachedStateFileTest, RefusesWhatAFreshReadRefuses) {
  const CachedStateFile file(path());
  EXPECT_FALSE(file.read());
  replace(1);
  ASSERT_EQ(generationRead(file), 1);

  ASSERT_EQ(::chmod(path().c_str(), 0644), 0);
  EXPECT_FALSE(file.read());
  ASSERT_EQ(::chmod(path().c_str(), 0600), 0);
  EXPECT_EQ(generationRead(file), 1);

  ASSERT_EQ(std::remove(path().c_str()), 0);
  EXPECT_FALSE(file.read());
}

// The process-wide readers hand out one parsed version to every caller, see
// each replacement at once, and read afresh a file that others pushed out.
TEST_F(CachedStateFileTest, SharedReadersParseEachVersionOnce) {
  replace(1);
  const auto first = readSharedStateFile(path());
  ASSERT_TRUE(first) << first.error();
  const auto again = readSharedStateFile(path());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(first->get(), again->get());

  replace(2);
  FileStamp stamp;
  const auto replaced = readSharedStateFile(path(), &stamp);
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ((*replaced)->at("generation"), 2);
  EXPECT_EQ(stamp, *stampOf(path()));
  EXPECT_EQ(readStateFile(path())->at("generation"), 2);

  for (int other = 0; other < 40; ++other) {
    const std::string name = dir_.path().toStdString() + "/other-" + std::to_string(other) + ".json";
    std::ofstream(name) << R"({"schema": 1, "generation": 0})";
    ASSERT_EQ(::chmod(name.c_str(), 0600), 0);
    ASSERT_TRUE(readSharedStateFile(name));
  }
  replace(3);
  EXPECT_EQ((*readSharedStateFile(path()))->at("generation"), 3);
  ASSERT_EQ(::chmod(path().c_str(), 0644), 0);
  EXPECT_FALSE(readSharedStateFile(path()));
}

}  // namespace
}  // namespace tw::platform::sim
