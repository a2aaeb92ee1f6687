#include "desk/desk_signals.hpp"

#include <string>

#include "desk/desk_files.hpp"
#include "platform/mac/services/distributed_center.hpp"
#include "platform/runtime/files/data_directory.hpp"
#include "platform/runtime/files/run_folder.hpp"

namespace tw {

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
