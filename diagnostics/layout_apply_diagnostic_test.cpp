#include "diagnostics/layout_apply_diagnostic.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTemporaryDir>

#include "diagnostics/diagnostic_file.hpp"

namespace tw {
namespace {

using Diagnostic = LayoutApplyDiagnostic;

class LayoutApplyDiagnosticTest : public ::testing::Test {
 protected:
  std::filesystem::path directory() const { return temporary_.path().toStdString(); }
  std::filesystem::path file() const { return directory() / Diagnostic::filename; }

  void write(const std::string& bytes) const { ASSERT_TRUE(replaceDiagnosticFile(file(), bytes)); }
  std::string read() const { return readDiagnosticFile(file(), SIZE_MAX).value_or(""); }

  static Diagnostic::Record record(std::string id, bool success) {
    Diagnostic::Record r;
    r.id = std::move(id);
    r.intent = "explicit";
    r.completedAt = Date{760000000.5};
    r.success = success;
    r.events = {{"prepare", std::nullopt, 0.001}, {"apply-local", "MAC-A", 0.25}};
    if (!success) r.failure = "배치를 적용하지 못했습니다.";
    r.target = {{"A/U1", {0, 0, 1512, 982}}};
    r.requested = r.target;
    return r;
  }

 private:
  QTemporaryDir temporary_;
};

TEST_F(LayoutApplyDiagnosticTest, FailureIsRememberedUntilANewerFailure) {
  Diagnostic::save(record("F1", false), directory());
  auto loaded = Diagnostic::load(directory());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->version, 1);
  EXPECT_EQ(loaded->latest, record("F1", false));
  EXPECT_EQ(loaded->lastFailure, loaded->latest);

  Diagnostic::save(record("S1", true), directory());
  loaded = Diagnostic::load(directory());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->latest.id, "S1");
  ASSERT_TRUE(loaded->lastFailure);
  EXPECT_EQ(loaded->lastFailure->id, "F1");

  Diagnostic::save(record("F2", false), directory());
  loaded = Diagnostic::load(directory());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->latest.id, "F2");
  EXPECT_EQ(loaded->lastFailure->id, "F2");
}

TEST_F(LayoutApplyDiagnosticTest, SuccessInEmptyFolderWritesVersionAndLatestOnly) {
  Diagnostic::save(record("S1", true), directory());
  const auto written = json::Json::parse(read());
  std::vector<std::string> keys;
  for (auto it = written.begin(); it != written.end(); ++it) keys.push_back(it.key());
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"latest", "version"}));
  // An absent failure is left out, not written as null.
  EXPECT_FALSE(written["latest"].contains("failure"));
  EXPECT_FALSE(written["latest"].contains("observed"));
}

TEST_F(LayoutApplyDiagnosticTest, RecordIsWrittenInItsFixedForm) {
  const std::string bytes = json::encode(record("F1", false));
  EXPECT_EQ(bytes,
            R"({"id":"F1","intent":"explicit","completedAt":760000000.5,"success":false,)"
            R"("events":[{"stage":"prepare","elapsed":0.001},{"stage":"apply-local","device":"MAC-A","elapsed":0.25}],)"
            R"("failure":"배치를 적용하지 못했습니다.","rollbackFailures":[],)"
            R"("target":[{"id":"A/U1","frame":{"x":0.0,"y":0.0,"width":1512.0,"height":982.0}}],)"
            R"("requested":[{"id":"A/U1","frame":{"x":0.0,"y":0.0,"width":1512.0,"height":982.0}}]})");
  EXPECT_EQ(json::decode<Diagnostic::Record>(bytes).value(), record("F1", false));
}

TEST_F(LayoutApplyDiagnosticTest, UnusableFileReadsAsNoneAndLosesItsFailure) {
  const std::string valid = json::encode(Diagnostic{1, record("F1", false), record("F1", false)});
  auto withVersion2 = json::Json::parse(valid);
  withVersion2["version"] = 2;
  auto withoutRollback = json::Json::parse(valid);
  withoutRollback["latest"].erase("rollbackFailures");
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"damaged", valid.substr(0, valid.size() / 2)},
      {"version 2", withVersion2.dump()},
      {"missing rollbackFailures", withoutRollback.dump()},
      {"one byte over the bound", valid + std::string(Diagnostic::maximumFileBytes + 1 - valid.size(), ' ')},
  };
  for (const auto& c : cases) {
    write(c.bytes);
    EXPECT_FALSE(Diagnostic::load(directory())) << c.what;
    Diagnostic::save(record("S1", true), directory());
    const auto loaded = Diagnostic::load(directory());
    ASSERT_TRUE(loaded) << c.what;
    EXPECT_EQ(loaded->latest.id, "S1") << c.what;
    EXPECT_FALSE(loaded->lastFailure) << c.what;
  }
}

TEST_F(LayoutApplyDiagnosticTest, FileOfExactlyTheBoundIsRead) {
  const std::string valid = json::encode(Diagnostic{1, record("F1", false), std::nullopt});
  write(valid + std::string(Diagnostic::maximumFileBytes - valid.size(), ' '));
  const auto loaded = Diagnostic::load(directory());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->latest.id, "F1");
}

TEST_F(LayoutApplyDiagnosticTest, NullOptionalsReadAsAbsent) {
  auto j = json::Json::parse(json::encode(Diagnostic{1, record("F1", false), std::nullopt}));
  j["latest"]["failure"] = nullptr;
  j["latest"]["observed"] = nullptr;
  j["latest"]["requested"] = nullptr;
  j["lastFailure"] = nullptr;
  write(j.dump());
  const auto loaded = Diagnostic::load(directory());
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->latest.failure);
  EXPECT_FALSE(loaded->latest.observed);
  EXPECT_FALSE(loaded->latest.requested);
  EXPECT_FALSE(loaded->lastFailure);
}

TEST_F(LayoutApplyDiagnosticTest, OversizedRecordIsDroppedAndOldFileStays) {
  Diagnostic::save(record("F1", false), directory());
  const std::string before = read();
  auto huge = record("F2", false);
  huge.rollbackFailures.assign(16, std::string(8000, 'x'));
  Diagnostic::save(huge, directory());
  EXPECT_EQ(read(), before);

  auto notANumber = record("F3", false);
  notANumber.events[0].elapsed = std::nan("");
  Diagnostic::save(notANumber, directory());
  EXPECT_EQ(read(), before);
}

TEST_F(LayoutApplyDiagnosticTest, CreatesMissingFoldersAndWritesOwnerOnly) {
  write("{}");
  ASSERT_EQ(::chmod(file().c_str(), 0644), 0);
  Diagnostic::save(record("S1", true), directory());
  const auto nested = directory() / "a" / "b";
  Diagnostic::save(record("S2", true), nested);
  for (const auto& path : {file(), nested / Diagnostic::filename}) {
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
    EXPECT_EQ(info.st_mode & 07777, 0600u) << path;
  }
  EXPECT_EQ(Diagnostic::load(nested)->latest.id, "S2");
  // No temporary file is left beside the diagnostic.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(nested), {}), 1);
}

}  // namespace
}  // namespace tw
