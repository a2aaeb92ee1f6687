// The names views show for a display, and the draft's alias edits. Aliases
// are kept by physical identifier and trimmed of Unicode white space; names
// that arrive from profiles or other Macs may be blank, which counts as none.

#include <string>

#include "base/blank_text.hpp"
#include "bundle/app_text.hpp"
#include "controller/model/quorvane_model.hpp"
#include "model/display_metadata_catalog.hpp"

namespace tw {

std::string QuorvaneModel::displayName(const Screen& screen) const {
  return DisplayMetadataCatalog::displayName(screen, aliases);
}

std::string QuorvaneModel::displayTitle(const Screen& screen, bool compact) const {
  std::string name = displayName(screen);
  if (name != screen.name) return name;
  return AppText::displayName(name, compact);
}

bool QuorvaneModel::hasCustomName(const Screen& screen) const { return displayName(screen) != screen.name; }

void QuorvaneModel::rename(const Screen& screen, const std::string& text, const ControlContext& context) {
  if (editingLocked(context)) return;
  ++revision;
  std::string name = trimmedText(text);
  aliases.modify([&](std::map<std::string, std::string>& names) {
    if (!name.empty() && name != screen.name) {
      names.insert_or_assign(screen.physicalID, std::move(name));
    } else {
      names.erase(screen.physicalID);
    }
  });
  updateDirty();
}

void QuorvaneModel::resetName(const Screen& screen, const ControlContext& context) {
  if (editingLocked(context)) return;
  ++revision;
  aliases.modify([&](std::map<std::string, std::string>& names) { names.erase(screen.physicalID); });
  updateDirty();
}

}  // namespace tw
