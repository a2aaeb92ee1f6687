#pragma once

// A desk folder for the store's tests: a temporary folder to write files
// into and read them back, and the failure text of a store result.

#include <sys/stat.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <string>

#include "desk/desk_store_error.hpp"
#include "platform/runtime/files/testing_files.hpp"

namespace tw::testing {

class DeskFolder {
 public:
  std::filesystem::path path() const { return std::filesystem::path(dir_.path().toStdString()); }

  void write(const std::string& relative, const std::string& bytes) const {
    std::filesystem::create_directories((path() / relative).parent_path());
    std::ofstream(path() / relative, std::ios::binary | std::ios::trunc) << bytes;
  }
  std::string read(const std::string& relative) const { return fileContents(path() / relative); }
  mode_t modeOf(const std::string& relative) const {
    struct stat st {};
    if (::lstat((path() / relative).c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
  }

 private:
  QTemporaryDir dir_;
};

// A stored profile with nothing but its required members.
inline std::string profileJson(const std::string& name) {
  return R"({"name":")" + name + R"(","positions":{},"aliases":{},"peers":[],"updatedAt":0})";
}

// The failure's message; empty on success.
template <class T>
std::string errorOf(const DeskResult<T>& result) {
  return result ? std::string() : result.error().message;
}

}  // namespace tw::testing
