#include "model/data_directory.hpp"

#include <sys/stat.h>

#include <cerrno>

#include <QDir>

namespace tw {

std::filesystem::path dataDirectory() {
  const std::filesystem::path home = QDir::homePath().toStdString();
  const std::filesystem::path directory = home / "Library" / "Application Support" / "Quorvane";
  // Create one level at a time so every folder made here gets 0700 from the
  // start; std::filesystem::create_directories would use the default mode.
  std::filesystem::path partial;
  for (const auto& component : directory) {
    partial /= component;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) break;
  }
  return directory;
}

}  // namespace tw
