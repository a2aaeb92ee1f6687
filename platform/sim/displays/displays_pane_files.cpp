#include "platform/sim/displays/displays_pane_files.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>

#include "platform/mac/services/property_list.hpp"
#include "platform/mac/services/tool.hpp"
#include "platform/runtime/files/atomic_write.hpp"
#include "platform/runtime/files/private_directory.hpp"

namespace tw::platform::sim {

Expected<void> writeDisplaysLocTable(const SimHome& home) {
  auto path = macPath(kDisplaysLocTablePath, home.home());
  if (!path) return Unexpected{path.error()};
  const PropertyListValue table = {
      {"en", {{"Link keyboard and mouse to", "Link keyboard and mouse to"}, {"Mirror or extend to", "Mirror or extend to"}}},
      {"ko",
       {{"Link keyboard and mouse to", std::string(kKoreanKeyboardAndMouseTitle)},
        {"Mirror or extend to", "다음으로 미러링 또는 확장"}}},
  };
  auto bytes = encodeBinaryPropertyList(table);
  if (!bytes) return Unexpected{bytes.error()};
  if (auto folder = makePrivateDirectory(std::filesystem::path(*path).parent_path().string()); !folder) return folder;
  return writeFileAtomically(*path, *bytes, 0600);
}

}  // namespace tw::platform::sim
