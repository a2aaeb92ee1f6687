#include "tools/stager/archive_extraction.hpp"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/runtime/clock/manual_clock.hpp"
#include "platform/runtime/files/testing_files.hpp"
#include "tools/stager/payload_sync.hpp"
#include "tools/stager/testing_zip_archives.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using testing::ZipFixtureEntry;
using testing::zipFile;
using testing::zipFolder;
using testing::zipLink;
using testing::recordSize;
using testing::treeSnapshot;

constexpr auto kPublic = ArchiveExtractionLimits::publicPolicy();

// The archive's bytes, and the same with `find` (its first appearance) replaced.
std::string readAll(const std::string& path) { return tw::testing::fileContents(path); }
void rewrite(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

mode_t permissions(const fs::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

struct RefusalCase {
  std::string label;
  std::vector<ZipFixtureEntry> entries;
  std::string expected;
};

// A staging folder as the run leaves it: "stage/" holds the destination
// (not made yet) beside folders that escaping names would reach, and the
// archives lie elsewhere.
class ArchiveExtraction : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(stage / "etc");
    std::ofstream(stage / "etc" / "passwd") << "root";
    fs::create_directories(stage / "beside");
    std::ofstream(stage / "beside" / "keep") << "kept";
    std::ofstream(stage / "x") << "outside";
  }

  std::string archive(const std::vector<ZipFixtureEntry>& entries) {
    const std::string path = top.path().toStdString() + "/archive" + std::to_string(++archives) + ".zip";
    testing::writeZip(path, entries);
    return path;
  }

  Expected<void> extract(const std::string& archivePath, ArchiveExtractionLimits limits = kPublic,
                         DirectoryWriteSeam seam = {}) {
    return extractZIPRootPolicyContext(deadline, archivePath, destination.string(), "Tarnwick.app", limits.size,
                                       limits.paths, std::move(seam));
  }

  std::string refusal(const std::vector<ZipFixtureEntry>& entries, ArchiveExtractionLimits limits = kPublic) {
    const auto done = extract(archive(entries), limits);
    return done ? "extracted" : done.error();
  }

  // Each archive is refused with its text, and neither the destination nor
  // anything beside it has changed.
  void expectEachRefused(const std::vector<RefusalCase>& cases) {
    for (const RefusalCase& c : cases) {
      SCOPED_TRACE(c.label);
      const auto before = treeSnapshot(stage);
      EXPECT_EQ(refusal(c.entries), c.expected);
      EXPECT_FALSE(fs::exists(fs::symlink_status(destination)));
      EXPECT_EQ(treeSnapshot(stage), before);
    }
  }

  QTemporaryDir top;
  fs::path stage = fs::path(top.path().toStdString()) / "stage";
  fs::path destination = stage / "dest";
  platform::ManualClock clock{std::chrono::hours(1), std::chrono::hours(1)};
  StageDeadline deadline = StageDeadline::after(clock, std::chrono::seconds(300));
  int archives = 0;
};

TEST_F(ArchiveExtraction, RefusesUnsafeNamesTypesAndShapesBeforeWritingAnything) {
  const ZipFixtureEntry root = zipFolder("Tarnwick.app");
  ZipFixtureEntry fifo = zipFile("Tarnwick.app/pipe", "");
  fifo.mode = S_IFIFO | 0644;
  ZipFixtureEntry device = zipFile("Tarnwick.app/disk", "");
  device.mode = S_IFBLK | 0600;
  ZipFixtureEntry folderWithData = zipFolder("Tarnwick.app/d");
  folderWithData.data = "x";
  const std::vector<RefusalCase> cases = {
      {"case", {root, zipFile("Tarnwick.app/a", "1"), zipFile("Tarnwick.app/A", "2")},
       "archive path case collision: \"Tarnwick.app/A\""},
      {"case of parents", {zipFile("Tarnwick.app/D/x", "1"), zipFile("Tarnwick.app/d/y", "2")},
       "archive path case collision: \"Tarnwick.app/d\""},
      {"kelvin", {zipFile("Tarnwick.app/k", "1"), zipFile("Tarnwick.app/\u212A", "2")},
       "archive path case collision: \"Tarnwick.app/\u212A\""},
      // The folds compared the other way round: the name beyond ASCII came first.
      {"kelvin first", {zipFile("Tarnwick.app/\u212A", "1"), zipFile("Tarnwick.app/K", "2")},
       "archive path case collision: \"Tarnwick.app/K\""},
      {"outside", {root, zipFile("Other/x", "1")}, "archive entry is outside root directory: \"Other/x\""},
      {"root prefix", {zipFile("Tarnwick.application/x", "1")},
       "archive entry is outside root directory: \"Tarnwick.application/x\""},
      {"device name", {zipFile("Tarnwick.app/con.txt", "1")}, "Windows reserved archive name: \"Tarnwick.app/con.txt\""},
      {"superscript port", {zipFile("Tarnwick.app/LPT¹", "1")}, "Windows reserved archive name: \"Tarnwick.app/LPT¹\""},
      {"colon", {zipFile("Tarnwick.app/a:b", "1")}, "unsafe archive path: \"Tarnwick.app/a:b\""},
      {"space", {zipFile("Tarnwick.app/x ", "1")}, "unsafe archive path: \"Tarnwick.app/x \""},
      {"dot", {zipFile("Tarnwick.app/x.", "1")}, "unsafe archive path: \"Tarnwick.app/x.\""},
      {"climb", {zipFile("Tarnwick.app/../x", "1")}, "unsafe archive path: \"Tarnwick.app/../x\""},
      {"absolute", {zipFile("/etc/x", "1")}, "unsafe archive path: \"/etc/x\""},
      {"control", {zipFile("Tarnwick.app/a\x01", "1")}, "control character in archive path: \"Tarnwick.app/a\\x01\""},
      {"fifo", {root, fifo}, "unsupported archive file type: \"Tarnwick.app/pipe\""},
      {"device", {root, device}, "unsupported archive file type: \"Tarnwick.app/disk\""},
      {"root file", {zipFile("Tarnwick.app", "x")}, "archive root must be a directory"},
      {"folder data", {root, folderWithData}, "directory contains data: \"Tarnwick.app/d\""},
      {"file as folder", {zipFile("Tarnwick.app/f", "1"), zipFile("Tarnwick.app/f/g", "2")},
       "duplicate or conflicting archive path: \"Tarnwick.app/f\""},
      {"file and folder", {zipFile("Tarnwick.app/f", "1"), zipFolder("Tarnwick.app/f")},
       "duplicate or conflicting archive path: \"Tarnwick.app/f\""},
  };
  expectEachRefused(cases);
}

TEST_F(ArchiveExtraction, RefusesTwoEntriesOfOneName) {
  // libzip writes no name twice: the second entry is written under a
  // stand-in name of the same length, then renamed in the archive's bytes.
  // The reader itself refuses such a directory.
  const auto twice = [&](const ZipFixtureEntry& first, const ZipFixtureEntry& standIn) {
    const std::string path = archive({zipFolder("Tarnwick.app"), first, standIn});
    std::string bytes = readAll(path);
    for (size_t at = bytes.find(standIn.name); at != std::string::npos; at = bytes.find(standIn.name, at))
      bytes.replace(at, first.name.size(), first.name);
    rewrite(path, bytes);
    const auto done = extract(path);
    EXPECT_FALSE(fs::exists(destination));
    return done ? "extracted" : done.error();
  };
  EXPECT_NE(twice(zipFile("Tarnwick.app/f", "1"), zipFile("Tarnwick.app/#", "2")), "extracted");
  EXPECT_NE(twice(zipFolder("Tarnwick.app/d"), zipFolder("Tarnwick.app/#")), "extracted");
}

TEST_F(ArchiveExtraction, RefusesLinksThatLeaveDangleLoopOrPassThroughFiles) {
  const ZipFixtureEntry root = zipFolder("Tarnwick.app");
  const std::vector<RefusalCase> cases = {
      {"escape", {root, zipLink("Tarnwick.app/l", "../../etc")}, "symlink escapes payload: \"Tarnwick.app/l\""},
      {"escape one up", {root, zipLink("Tarnwick.app/l", "../x")}, "symlink escapes payload: \"Tarnwick.app/l\""},
      {"absolute", {root, zipLink("Tarnwick.app/l", "/etc")},
       "invalid symlink \"Tarnwick.app/l\": unsafe archive path: \"/etc\""},
      {"empty", {root, zipLink("Tarnwick.app/l", "")}, "invalid symlink \"Tarnwick.app/l\": unsafe archive path: \"\""},
      {"too long", {root, zipLink("Tarnwick.app/l", std::string(4097, 'a'))},
       "symlink target is too long: \"Tarnwick.app/l\""},
      {"dangling", {root, zipLink("Tarnwick.app/l", "missing")},
       "invalid symlink \"Tarnwick.app/l\": dangling symlink target: \"Tarnwick.app/missing\""},
      {"ancestor", {zipFolder("Tarnwick.app/A"), zipLink("Tarnwick.app/A/up", "..")},
       "directory symlink cycle: \"Tarnwick.app\""},
      {"ancestor folder", {zipFile("Tarnwick.app/A/B/f", "1"), zipLink("Tarnwick.app/A/B/up", "../../A")},
       "directory symlink cycle: \"Tarnwick.app/A\""},
      {"each other", {root, zipLink("Tarnwick.app/a", "b"), zipLink("Tarnwick.app/b", "a")},
       "invalid symlink \"Tarnwick.app/a\": symlink cycle"},
      {"itself", {root, zipLink("Tarnwick.app/a", "a")}, "invalid symlink \"Tarnwick.app/a\": symlink cycle"},
      {"through a file", {zipFile("Tarnwick.app/f", "1"), zipLink("Tarnwick.app/l", "f/x")},
       "invalid symlink \"Tarnwick.app/l\": symlink traverses a non-directory"},
      {"climb after a link",
       {zipFolder("Tarnwick.app/d/e"), zipLink("Tarnwick.app/d/e/a", "../.."), zipLink("Tarnwick.app/d/e/m", "a/..")},
       "invalid symlink \"Tarnwick.app/d/e/m\": symlink escapes payload"},
      {"written through", {zipFolder("Tarnwick.app/d"), zipLink("Tarnwick.app/l", "d"), zipFile("Tarnwick.app/l/f", "1")},
       "duplicate or conflicting archive path: \"Tarnwick.app/l\""},
      {"written through, file first",
       {zipFolder("Tarnwick.app/d"), zipFile("Tarnwick.app/l/f", "1"), zipLink("Tarnwick.app/l", "d")},
       "duplicate or conflicting archive path: \"Tarnwick.app/l\""},
  };
  expectEachRefused(cases);
}

TEST_F(ArchiveExtraction, HoldsSizesEntriesAndPathsToTheirLimits) {
  const ArchiveExtractionLimits ten{10, kPublic.paths};
  EXPECT_EQ(refusal({zipFile("Tarnwick.app/a", "1234"), zipFile("Tarnwick.app/b", "123456")}, ten), "extracted");
  fs::remove_all(destination);

  // The limit is decided from the directory: the damaged data is never read.
  const std::string over = archive({zipFile("Tarnwick.app/a", "1234"), zipFile("Tarnwick.app/b", "1234567")});
  {
    std::fstream bytes(over, std::ios::in | std::ios::out | std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(bytes)), {});
    bytes.seekp(std::streamoff(all.find("1234567")));
    bytes.put('X');
  }
  const auto refused = extract(over, ten);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "archive exceeds extracted-size limit");
  // Link texts count with the files.
  EXPECT_EQ(refusal({zipFile("Tarnwick.app/a", "123456789"), zipLink("Tarnwick.app/l", "aa")}, ten),
            "archive exceeds extracted-size limit");

  const ArchiveExtractionLimits three{kPublic.size, 3};
  const std::vector<ZipFixtureEntry> full = {zipFolder("Tarnwick.app"), zipFile("Tarnwick.app/a", "1"),
                                             zipFile("Tarnwick.app/b", "2")};
  EXPECT_EQ(refusal(full, three), "extracted");
  fs::remove_all(destination);
  std::vector<ZipFixtureEntry> oneMore = full;
  oneMore.push_back(zipFile("Tarnwick.app/c", "3"));
  EXPECT_EQ(refusal(oneMore, three), "archive is empty or contains too many entries");
  EXPECT_EQ(refusal({}), "archive is empty or contains too many entries");
  EXPECT_EQ(refusal({zipFile("Tarnwick.app/a/b/c", "1")}, three), "archive contains too many paths");
  EXPECT_FALSE(fs::exists(destination));
}

TEST_F(ArchiveExtraction, RefusesArgumentsThatNoArchiveCouldMeet) {
  const std::string good = archive({zipFile("Tarnwick.app/a", "1")});
  const auto run = [&](const std::string& root, int64_t size) {
    const auto done = extractZIPRootPolicyContext(deadline, good, destination.string(), root, size, 10);
    return done ? "extracted" : done.error();
  };
  EXPECT_EQ(run("Tarnwick.app/Contents", 10), "invalid archive root directory");
  EXPECT_EQ(run("..", 10), "invalid archive root directory");
  EXPECT_EQ(run("Tarnwick.app", 0), "invalid extracted-size limit");
  EXPECT_EQ(run("Tarnwick.app", INT64_MAX), "invalid extracted-size limit");
  EXPECT_FALSE(fs::exists(destination));
}

TEST_F(ArchiveExtraction, RefusesDataThatDisagreesWithTheDirectory) {
  const auto run = [&](const std::string& path) {
    const auto before = treeSnapshot(stage);
    const auto done = extract(path);
    EXPECT_FALSE(fs::exists(destination / "Tarnwick.app"));
    fs::remove_all(destination);
    EXPECT_EQ(treeSnapshot(stage), before);
    return done ? "extracted" : done.error();
  };
  const std::vector<ZipFixtureEntry> entries = {zipFolder("Tarnwick.app"), zipFile("Tarnwick.app/f", "hello world")};
  const std::string longer = archive(entries);
  recordSize(longer, "Tarnwick.app/f", 5);
  EXPECT_EQ(run(longer), "archive size mismatch: \"Tarnwick.app/f\"");
  const std::string shorter = archive(entries);
  recordSize(shorter, "Tarnwick.app/f", 20);
  EXPECT_EQ(run(shorter), "archive size mismatch: \"Tarnwick.app/f\"");

  const std::string damaged = archive(entries);
  std::string bytes = readAll(damaged);
  bytes[bytes.find("hello world")] = 'j';
  rewrite(damaged, bytes);
  const std::string refused = run(damaged);
  EXPECT_TRUE(refused.starts_with("extract \"Tarnwick.app/f\": ")) << refused;
  EXPECT_GT(refused.size(), std::string("extract \"Tarnwick.app/f\": ").size());

  rewrite(damaged, "not an archive");
  EXPECT_NE(run(damaged), "extracted");
}

TEST_F(ArchiveExtraction, WritesFoldersFilesAndLinksWithPlainModes) {
  const std::vector<ZipFixtureEntry> entries = {
      zipFile("Tarnwick.app/Contents/MacOS/Tarnwick", "program", 0700),
      zipFile("Tarnwick.app/Contents/Helpers/tool", "setuid", 04755),
      zipFile("Tarnwick.app/Contents/Info.plist", "plist", 0600),
      zipFile("Tarnwick.app/Contents/group-exec", "g", 0610),
      zipFolder("Tarnwick.app/Contents/Private", 0700),
      zipFile("Tarnwick.app/F.framework/Versions/A/Foo", "library", 0755),
      zipLink("Tarnwick.app/F.framework/Versions/Current", "A"),
      zipLink("Tarnwick.app/F.framework/Foo", "Versions/Current/Foo"),
      zipLink("Tarnwick.app/Contents/Up", "../F.framework"),
      // An explicit folder after what it holds is the same folder.
      zipFolder("Tarnwick.app/Contents", 0700),
      zipFolder("Tarnwick.app", 0700),
  };
  ASSERT_EQ(refusal(entries), "extracted");
  const fs::path app = destination / "Tarnwick.app";
  EXPECT_EQ(permissions(destination), 0700u);
  const std::map<std::string, mode_t> modes = {
      {"", 0755},
      {"Contents", 0755},
      {"Contents/Private", 0755},
      {"Contents/MacOS/Tarnwick", 0755},
      {"Contents/Helpers/tool", 0755},
      {"Contents/Info.plist", 0644},
      {"Contents/group-exec", 0755},
      {"F.framework/Versions/A/Foo", 0755},
  };
  for (const auto& [path, mode] : modes) EXPECT_EQ(permissions(app / path), mode) << path;
  EXPECT_EQ(fs::read_symlink(app / "F.framework/Versions/Current"), "A");
  EXPECT_EQ(fs::read_symlink(app / "F.framework/Foo"), "Versions/Current/Foo");
  EXPECT_EQ(fs::read_symlink(app / "Contents/Up"), "../F.framework");
  EXPECT_EQ(tw::testing::fileContents(app / "F.framework/Foo"), "library");
  EXPECT_EQ(tw::testing::fileContents(app / "Contents/MacOS/Tarnwick"), "program");
  EXPECT_EQ(fs::directory_iterator(destination)->path().filename(), "Tarnwick.app");
  EXPECT_EQ(syncPayload(app.string()).hasValue(), true);
  EXPECT_FALSE(syncPayload((destination / "missing").string()));
}

TEST_F(ArchiveExtraction, TakesEntriesOfOtherSystemsAsPlainFilesAndFolders) {
  ZipFixtureEntry folder = zipFolder("Tarnwick.app/Docs");
  folder.system = ZIP_OPSYS_DOS;
  folder.mode = 0x10;  // the attributes such an archiver writes, nothing of a Unix mode
  ZipFixtureEntry file = zipFile("Tarnwick.app/Docs/run", "text");
  file.system = ZIP_OPSYS_DOS;
  file.mode = 0x20;
  ASSERT_EQ(refusal({folder, file}), "extracted");
  EXPECT_EQ(permissions(destination / "Tarnwick.app/Docs"), 0755u);
  EXPECT_EQ(permissions(destination / "Tarnwick.app/Docs/run"), 0644u);
}

TEST_F(ArchiveExtraction, LeavesNoPartOfTheRootWhenAWriteFails) {
  fs::create_directories(destination);
  std::set<std::string> seen;
  const DirectoryWriteSeam failThird = [&](std::string_view path, int fd, const void* data, size_t size) -> ssize_t {
    seen.insert(std::string(path));
    if (seen.size() == 3) {
      errno = ENOSPC;
      return -1;
    }
    return ::write(fd, data, size);
  };
  const std::vector<ZipFixtureEntry> entries = {
      zipFile("Tarnwick.app/a", "1"), zipFile("Tarnwick.app/b/c", "2"), zipFile("Tarnwick.app/d", "3"),
      zipFile("Tarnwick.app/e", "4"), zipLink("Tarnwick.app/l", "a")};
  const auto done = extract(archive(entries), kPublic, failThird);
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().starts_with("extract \"Tarnwick.app/")) << done.error();
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_TRUE(fs::is_empty(destination));
}

TEST_F(ArchiveExtraction, StopsAtTheDeadlineAndTakesBackWhatItWrote) {
  const std::vector<ZipFixtureEntry> entries = {zipFile("Tarnwick.app/a", "1"), zipFile("Tarnwick.app/b", "2")};
  clock.advance(std::chrono::seconds(301));
  EXPECT_EQ(refusal(entries), StageDeadline::expiredText);
  EXPECT_FALSE(fs::exists(destination));

  // Time runs out while the first file is written: the next read stops.
  const auto later = StageDeadline::after(clock, std::chrono::seconds(300));
  const DirectoryWriteSeam late = [&](std::string_view, int fd, const void* data, size_t size) {
    clock.advance(std::chrono::seconds(301));
    return ::write(fd, data, size);
  };
  const auto done = extractZIPRootPolicyContext(later, archive(entries), destination.string(), "Tarnwick.app",
                                                kPublic.size, kPublic.paths, late);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), std::string("extract \"Tarnwick.app/a\": ") + StageDeadline::expiredText);
  EXPECT_TRUE(fs::is_empty(destination));
}

TEST_F(ArchiveExtraction, WritesOnlyIntoARealEmptyDestination) {
  const std::string good = archive({zipFile("Tarnwick.app/a", "1")});
  fs::create_directories(stage / "elsewhere");
  fs::create_directory_symlink(stage / "elsewhere", destination);
  auto done = extract(good);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "extraction destination must be a real directory");
  EXPECT_TRUE(fs::is_empty(stage / "elsewhere"));

  fs::remove(destination);
  fs::create_symlink(stage / "nowhere", destination);
  done = extract(good);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "extraction destination must be a real directory");
  EXPECT_FALSE(fs::exists(fs::symlink_status(stage / "nowhere")));

  fs::remove(destination);
  std::ofstream(destination) << "file";
  done = extract(good);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "extraction destination must be a real directory");

  fs::remove(destination);
  fs::create_directories(destination / "Tarnwick.app");
  done = extract(good);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "extraction destination must be empty");
  EXPECT_TRUE(fs::is_empty(destination / "Tarnwick.app"));
}

}  // namespace
}  // namespace tw
