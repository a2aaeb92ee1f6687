#pragma once

// What tests read back from the files the code under test wrote.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace tw::testing {

// The whole file as bytes; empty when it cannot be read.
inline std::string fileContents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// stat(2) of the path; zeroes when it fails.
inline struct stat fileStatus(const std::filesystem::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st;
}

// Whether two statuses show one file left untouched: the same inode with the
// same modification time to the nanosecond.
inline bool untouched(const struct stat& before, const struct stat& after) {
  return before.st_ino == after.st_ino && before.st_mtim.tv_sec == after.st_mtim.tv_sec &&
         before.st_mtim.tv_nsec == after.st_mtim.tv_nsec;
}

// Every path below `top` with its type and permission bits, and its link
// text or what `contents` makes of its bytes.
template <typename Contents>
std::map<std::string, std::string> treeListing(const std::filesystem::path& top, Contents contents) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> listing;
  for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    std::string what = std::to_string(st.st_mode);
    if (S_ISREG(st.st_mode)) what += " " + contents(it->path());
    if (S_ISLNK(st.st_mode)) what += " -> " + fs::read_symlink(it->path()).string();
    listing[it->path().lexically_relative(top).string()] = what;
  }
  return listing;
}

// Every path below `top` with its type, permission bits and contents (or
// link text): what a refused archive or a failed run must leave as it was.
inline std::map<std::string, std::string> treeSnapshot(const std::filesystem::path& top) {
  return treeListing(top, [](const std::filesystem::path& file) { return fileContents(file); });
}

}  // namespace tw::testing
