#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/canonical_text.hpp"
#include "controller/model/quorvane_model.hpp"

namespace tw {

void QuorvaneModel::updateProfileNames() {
  // A profile's file is named after the profile (the store cleans the name
  // into the file name), so the folder's ".json" files are the saved profiles.
  std::vector<std::string> names;
  std::error_code failure;
  for (std::filesystem::directory_iterator entry(storage / "profiles", failure), end; !failure && entry != end;
       entry.increment(failure)) {
    const auto& path = entry->path();
    std::error_code unreadable;
    if (path.extension() != ".json" || !entry->is_regular_file(unreadable)) continue;
    names.push_back(path.stem().string());
  }
  std::sort(names.begin(), names.end(), CanonicalTextLess());
  profileNames = std::move(names);
}

}  // namespace tw
