// The update archive as the stager takes it: the whole archive checked
// before anything is written, then, when the check accepts it, unpacked into
// a folder of the scratch folder. A refusal is a value; an accepted archive
// unpacks to exactly the paths the check listed (a failure of its data
// leaves nothing of the root behind), and nothing is made beside the
// destination.
//
// An input that starts with "PK" is an archive as it is. Any other input
// lists entries, one a line, that become an archive first, so that the
// fuzzer reaches the names, types and links, which a mutated archive rarely
// gets to past the reader's own consistency checks: "d" and a folder's name,
// "f" and a file's name, "l" and a link's, each with a tab and the data (a
// link's text) where it has one; "x" a named pipe; "w" and a name an entry
// made on another system.

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "tools/stager/archive_extraction.hpp"
#include "tools/stager/testing_zip_archives.hpp"

namespace {

namespace fs = std::filesystem;
using tw::ArchiveNodeKind;

constexpr std::string_view kRoot = "Tarnwick.app";
// Small bounds of the same checks: an accepted archive is written out, and a
// deflated entry can expand a thousandfold.
constexpr int64_t kSizeLimit = 1 << 20;
constexpr int64_t kPathLimit = 4096;

std::vector<tw::testing::ZipFixtureEntry> listedEntries(std::string_view text) {
  using tw::testing::ZipFixtureEntry;
  std::vector<ZipFixtureEntry> entries;
  for (const std::string& whole : tw::fuzz::linesOf(text)) {
    std::string_view line = whole;
    if (line.empty()) continue;
    const char kind = line.front();
    line.remove_prefix(1);
    const size_t tab = std::min(line.find('\t'), line.size());
    std::string name(line.substr(0, tab));
    std::string data(line.substr(std::min(tab + 1, line.size())));
    switch (kind) {
      case 'd': entries.push_back(tw::testing::zipFolder(std::move(name))); break;
      case 'f': entries.push_back(tw::testing::zipFile(std::move(name), std::move(data), 0755)); break;
      case 'l': entries.push_back(tw::testing::zipLink(std::move(name), std::move(data))); break;
      case 'x': entries.push_back({std::move(name), "", S_IFIFO | 0644}); break;
      case 'w': entries.push_back({std::move(name), std::move(data), 0, ZIP_OPSYS_DOS}); break;
      default: break;
    }
  }
  return entries;
}

// A tree by path below its top: each path's kind and, for a link, its text,
// for a file, its size.
using Tree = std::map<std::string, std::pair<ArchiveNodeKind, std::string>>;

Tree written(const fs::path& destination) {
  Tree found;
  for (auto it = fs::recursive_directory_iterator(destination); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().lexically_relative(destination).string();
    const fs::file_status status = it->symlink_status();
    if (fs::is_symlink(status)) {
      found[name] = {ArchiveNodeKind::symlink, fs::read_symlink(it->path()).string()};
    } else if (fs::is_directory(status)) {
      found[name] = {ArchiveNodeKind::directory, ""};
    } else {
      tw::fuzz::require(fs::is_regular_file(status), "the unpacked tree holds folders, files and links only");
      found[name] = {ArchiveNodeKind::regular, std::to_string(fs::file_size(it->path()))};
    }
  }
  return found;
}

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tw;
  if (size > 4 * size_t(kSizeLimit)) return 0;
  const std::string_view input = fuzz::textOf(data, size);
  const fs::path folder = fuzz::scratchFolder() / "archive";
  fs::remove_all(folder);
  fs::create_directory(folder);
  const fs::path archivePath = folder / "update.zip";
  if (input.starts_with("PK")) {
    fuzz::writeScratchFile(archivePath, input);
  } else {
    const auto entries = listedEntries(input);
    if (entries.empty()) return 0;
    try {
      testing::writeZip(archivePath.string(), entries);
    } catch (const std::exception&) {
      return 0;  // libzip takes no such entry (an empty name, for one)
    }
  }

  const auto deadline = StageDeadline::after(platform::Clock::system(), std::chrono::hours(1));
  const std::string root(kRoot);
  auto archive = ZipArchive::open(archivePath.string());
  if (!archive) return 0;
  const auto paths = checkZIPRootPolicyContext(deadline, *archive, root, kSizeLimit, kPathLimit);
  if (!paths) return 0;
  for (const ArchiveNode& node : paths->nodes()) {
    fuzz::require(node.name == root || node.name.starts_with(root + "/"), "every accepted path lies under the root");
    if (node.kind == ArchiveNodeKind::symlink) {
      fuzz::require(node.resolved == root || node.resolved.starts_with(root + "/"),
                    "every accepted link leads inside the payload");
    }
  }

  const fs::path destination = folder / "destination";
  const auto unpacked = extractZIPRootPolicyContext(deadline, archivePath.string(), destination.string(), root,
                                                    kSizeLimit, kPathLimit);
  fuzz::require(namesIn(folder) == std::vector<std::string>{"destination", "update.zip"},
                "nothing is made beside the destination");
  const auto tree = written(destination);
  if (!unpacked) {
    fuzz::require(tree.empty(), "a failed unpacking leaves nothing of the root");
    return 0;
  }
  Tree expected;
  for (const ArchiveNode& node : paths->nodes()) {
    const bool file = node.kind == ArchiveNodeKind::regular;
    expected[node.name] = {node.kind, file ? std::to_string(node.file->size) : node.target};
  }
  fuzz::require(tree == expected, "the unpacked tree is the paths the check accepted");
  return 0;
}
