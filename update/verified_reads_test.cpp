#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <filesystem>
#include <functional>
#include <optional>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "platform/mac/services/property_list.hpp"
#include "update/public_update_verification.hpp"
#include "update/testing_public_update_failure.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using testing::failsWith;
using Verification = PublicUpdateVerification;

void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// An XML dictionary of one text, padded with white space to `size` bytes.
std::string dictionaryOfSize(const std::string& version, size_t size) {
  std::string text = platform::encodeXmlPropertyList({{"CFBundleVersion", version}}).value();
  text.resize(std::max(size, text.size()), '\n');
  return text;
}

class VerifiedReads : public ::testing::Test {
 protected:
  fs::path folder() const { return fs::path(dir_.path().toStdString()); }
  fs::path bundle() const { return folder() / "Tarnwick.app"; }
  fs::path plist() const { return bundle() / "Contents/Info.plist"; }

  QTemporaryDir dir_;
};

TEST_F(VerifiedReads, TheSafeReadTakesOnlyTheOneRegularFileItLookedAt) {
  writeFile(plist(), dictionaryOfSize("7", Verification::infoMaximum));
  const auto read = Verification::info(bundle());
  ASSERT_TRUE(read);
  EXPECT_EQ((*read)["CFBundleVersion"], "7");
  EXPECT_EQ(Verification::regular(plist(), Verification::infoMaximum)->size(), Verification::infoMaximum);

  struct Row {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  const std::vector<Row> rows = {
      {"one byte past the limit", [](const fs::path& file) { writeFile(file, dictionaryOfSize("7", 1'048'577)); }},
      {"a second hard link",
       [](const fs::path& file) {
         writeFile(file, dictionaryOfSize("7", 0));
         fs::create_hard_link(file, file.parent_path() / "other.plist");
       }},
      {"a symbolic link",
       [](const fs::path& file) {
         writeFile(file.parent_path() / "real.plist", dictionaryOfSize("7", 0));
         fs::create_symlink("real.plist", file);
       }},
      {"a folder", [](const fs::path& file) { fs::create_directories(file); }},
      {"a named pipe, which must not hold the read up",
       [](const fs::path& file) {
         fs::create_directories(file.parent_path());
         ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(bundle());
    row.make(plist());
    EXPECT_TRUE(failsWith(Verification::info(bundle()), PublicUpdateError::verification));
  }
}

TEST_F(VerifiedReads, AFileChangedWhileItIsReadFails) {
  struct Row {
    const char* name;
    std::function<void(const fs::path&)> change;
  };
  const std::vector<Row> rows = {
      {"grown", [](const fs::path& file) { std::ofstream(file, std::ios::app) << "\n"; }},
      // The clock of file times may not have moved since the file was made,
      // so the rewrite dates itself back as a careful writer could.
      {"rewritten to the same size",
       [](const fs::path& file) {
         writeFile(file, dictionaryOfSize("8", 200));
         const struct timespec times[2] = {{1'000'000, 0}, {1'000'000, 0}};
         ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    writeFile(plist(), dictionaryOfSize("7", 200));
    VerificationContext context;
    context.reading = row.change;
    EXPECT_TRUE(failsWith(Verification::info(bundle(), context), PublicUpdateError::verification));
  }
  // Left alone, the same file reads.
  writeFile(plist(), dictionaryOfSize("7", 200));
  int calls = 0;
  VerificationContext counting;
  counting.reading = [&](const fs::path& file) {
    EXPECT_EQ(file, plist());
    ++calls;
  };
  EXPECT_TRUE(Verification::info(bundle(), counting));
  EXPECT_EQ(calls, 1);
}

TEST_F(VerifiedReads, WhatAnInformationDictionaryMustBe) {
  // Binary or XML; anything else passes the reader's failure on, and a
  // property list that is no dictionary is refused.
  writeFile(plist(), platform::encodeBinaryPropertyList({{"CFBundleVersion", "12"}}).value());
  EXPECT_EQ(Verification::build(bundle()).value(), 12);
  writeFile(plist(), "not a property list");
  const auto garbage = Verification::info(bundle());
  ASSERT_FALSE(garbage);
  EXPECT_TRUE(std::holds_alternative<PropertyListUnreadable>(garbage.error()));
  writeFile(plist(), platform::encodeXmlPropertyList(platform::PropertyListValue::array({"a"})).value());
  EXPECT_TRUE(failsWith(Verification::info(bundle()), PublicUpdateError::verification));
  fs::remove(plist());
  const auto missing = Verification::info(bundle());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), PublicUpdateFailure(std::make_error_code(std::errc::no_such_file_or_directory)));
}

TEST_F(VerifiedReads, BuildNumbers) {
  struct Row {
    platform::PropertyListValue version;
    std::optional<int64_t> expected;
  };
  const std::vector<Row> rows = {
      {"1", 1},
      {"1200", 1200},
      {"9007199254740991", 9007199254740991},
      {"9007199254740992", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"0", std::nullopt},
      {"042", std::nullopt},
      {"4a", std::nullopt},
      {"+4", std::nullopt},
      {"-4", std::nullopt},
      {" 4", std::nullopt},
      {"4\n", std::nullopt},
      {"", std::nullopt},
      {12, std::nullopt},  // an integer, not a text
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.version.dump());
    writeFile(plist(), platform::encodeXmlPropertyList({{"CFBundleVersion", row.version}}).value());
    const auto build = Verification::build(bundle());
    if (row.expected) {
      EXPECT_EQ(build.value(), *row.expected);
    } else {
      EXPECT_TRUE(failsWith(build, PublicUpdateError::verification));
    }
  }
}

TEST(VerificationRequirement, TheDesignatedRequirementOfARole) {
  EXPECT_EQ(Verification::requirement("com.vesk.Quorvane.helper"),
            "anchor apple generic and identifier \"com.vesk.Quorvane.helper\" and (certificate "
            "leaf[field.1.2.840.113635.100.6.1.9] /* exists */ or certificate 1[field.1.2.840.113635.100.6.2.6] /* "
            "exists */ and certificate leaf[field.1.2.840.113635.100.6.1.13] /* exists */ and certificate "
            "leaf[subject.OU] = K7W2P9X4QZ)");
  EXPECT_TRUE(Verification::require(true));
  EXPECT_TRUE(failsWith(Verification::require(false), PublicUpdateError::verification));
}

}  // namespace
}  // namespace tw
