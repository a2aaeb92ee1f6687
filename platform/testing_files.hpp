#pragma once

// What tests read back from the files the code under test wrote.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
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

}  // namespace tw::testing
