#include "desk/desk_signals.hpp"

#include <string>
#include <system_error>

#include "platform/data_directory.hpp"
#include "platform/distributed_center.hpp"
#include "platform/run_folder.hpp"

namespace tw {
namespace {

// Removes "." and ".." and a trailing separator by the text alone, following
// no link: the same folder spelled two ways compares equal.
std::filesystem::path lexicalFolder(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::path normal = std::filesystem::absolute(folder, ignored).lexically_normal();
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

}  // namespace

void DeskSignals::post(std::string_view name) {
  const auto bus = platform::notificationBusFolder();
  if (!bus) return;
  // A hint that cannot be delivered reaches nobody, which is no failure: the
  // observers read the desk again on their own schedule anyway.
  (void)platform::DistributedCenter(*bus).post(std::string(name));
}

void DeskSignals::postCommit(const std::filesystem::path& directory) {
  if (lexicalFolder(directory) == lexicalFolder(dataDirectory())) post(committed);
}

}  // namespace tw
