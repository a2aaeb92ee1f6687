#include "platform/mac/services/defaults.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "platform/sim/cli/mac_setup.hpp"

namespace tw::platform {
namespace {

class UserDefaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedHome_ = qgetenv("HOME");
    qputenv("HOME", home_.path().toUtf8());
  }
  void TearDown() override { qputenv("HOME", savedHome_); }

  std::string file(const std::string& domain) const {
    return home_.path().toStdString() + "/.tarnwick-sim/preferences/any/" + domain + ".json";
  }
  void makeMac() const { ASSERT_TRUE(sim::initMac(sim::SimHome(home_.path().toStdString()), {})); }

  QTemporaryDir home_;
  QByteArray savedHome_;
};

TEST_F(UserDefaultsTest, SuitesOfOneDomainShareTypedValues) {
  makeMac();
  auto writer = UserDefaults::suite("com.vesk.Quorvane");
  auto reader = UserDefaults::suite("com.vesk.Quorvane");
  ASSERT_TRUE(writer && reader);
  EXPECT_EQ(reader->boolValue("automaticRestore"), std::nullopt);

  ASSERT_TRUE(writer->setBool("automaticRestore", false));
  ASSERT_TRUE(writer->set("count", UserDefaults::Value{{"int", 1}}));
  EXPECT_EQ(reader->boolValue("automaticRestore"), false);
  EXPECT_EQ(reader->boolValue("count"), std::nullopt);  // a number is not a boolean
  EXPECT_EQ(reader->object("count"), (UserDefaults::Value{{"int", 1}}));

  ASSERT_TRUE(reader->remove("automaticRestore"));
  EXPECT_EQ(writer->boolValue("automaticRestore"), std::nullopt);
  EXPECT_EQ(UserDefaults::suite("other")->object("count"), std::nullopt);

  struct stat st {};
  ASSERT_EQ(::stat(file("com.vesk.Quorvane").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(UserDefaultsTest, RefusesBadNamesForeignFilesAndAMissingMac) {
  for (const char* name : {"", "a/b", "../x", "a\nb"}) EXPECT_FALSE(UserDefaults::suite(name)) << name;

  auto suite = UserDefaults::suite("d");
  EXPECT_FALSE(suite->setBool("k", true));  // no simulated Mac in this home yet
  makeMac();
  ASSERT_TRUE(suite->setBool("k", true));
  ::chmod(file("d").c_str(), 0644);
  EXPECT_EQ(suite->boolValue("k"), std::nullopt);
  EXPECT_FALSE(suite->setBool("k", false));
}

}  // namespace
}  // namespace tw::platform
