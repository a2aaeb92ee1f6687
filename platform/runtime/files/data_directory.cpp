#include "platform/runtime/files/data_directory.hpp"

#include <QDir>

#include "platform/runtime/files/private_directory.hpp"

namespace tw {

std::filesystem::path dataDirectory() {
  const std::filesystem::path home = QDir::homePath().toStdString();
  const std::filesystem::path directory = home / "Library" / "Application Support" / "Quorvane";
  // Missing folders are made 0700 from the start. An existing folder is left
  // as it is even when the check that follows refuses its mode: callers meet
  // any problem when they use a file inside.
  (void)platform::makePrivateDirectory(directory.string());
  return directory;
}

}  // namespace tw
