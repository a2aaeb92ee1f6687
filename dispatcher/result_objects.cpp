#include "dispatcher/result_objects.hpp"

#include <algorithm>
#include <cstdint>

#include "controller/model/quorvane_model.hpp"

namespace tw {
namespace result_objects_detail {

Expected<RemoteJSON::Object, RemoteError> readBack(const std::string& bytes) {
  RemoteJSON::Value value;
  try {
    value = RemoteJSON::Value::parse(bytes);
  } catch (const RemoteJSON::Value::exception& failure) {
    return Unexpected{RemoteError(RemoteError::Decoding{failure.what()})};
  }
  if (!value.is_object()) return Unexpected{RemoteError(RemoteFailure::indeterminate)};
  return std::move(value.get_ref<RemoteJSON::Object&>());
}

Expected<std::string, RemoteError> written(const RemoteJSON::Value& value) {
  try {
    return value.dump(-1, ' ', false, RemoteJSON::Value::error_handler_t::strict);
  } catch (const RemoteJSON::Value::exception& failure) {
    return Unexpected{RemoteError(RemoteError::Platform{failure.what()})};
  }
}

}  // namespace result_objects_detail

Expected<RemoteJSON::Object, RemoteError> displayObject(const DisplaySettingsInventory& inventory) {
  const auto modeCount = static_cast<int64_t>(inventory.modes.size());
  DisplaySettingsInventory current = inventory;
  std::erase_if(current.modes, [](const DisplayModeOption& mode) { return !mode.isCurrent; });
  auto rendered = object(current);
  if (!rendered) return Unexpected{rendered.error()};
  (*rendered)["modeCount"] = modeCount;
  return rendered;
}

Expected<RemoteJSON::Object, RemoteError> powerObject(const MacPowerSnapshot& snapshot) {
  auto screenSaver = object(snapshot.screenSaver);
  if (!screenSaver) return Unexpected{screenSaver.error()};
  RemoteJSON::Value sources = RemoteJSON::Value::array();
  for (const MacPowerSource& source : snapshot.sources) {
    auto rendered = object(source);
    if (!rendered) return Unexpected{rendered.error()};
    sources.push_back(std::move(*rendered));
  }
  RemoteJSON::Object result;
  result["machineID"] = snapshot.machineID;
  result["screenSaver"] = std::move(*screenSaver);
  result["sources"] = std::move(sources);
  return result;
}

RemoteJSON::Object shortcutObject(const ShortcutSettingsSnapshot& snapshot) {
  RemoteJSON::Value values = RemoteJSON::Value::object();
  for (const auto& [name, value] : snapshot.values) values[name] = value;
  RemoteJSON::Object result;
  result["revision"] = snapshot.revision;
  result["values"] = std::move(values);
  return result;
}

Expected<RemoteJSON::Value, RemoteError> modePage(const std::vector<DisplayModeOption>& modes, size_t start,
                                                  size_t end) {
  end = std::min(end, modes.size());
  RemoteJSON::Value page = RemoteJSON::Value::array();
  for (size_t index = start; index < end; ++index) {
    auto rendered = object(modes[index]);
    if (!rendered) return Unexpected{rendered.error()};
    page.push_back(std::move(*rendered));
  }
  return page;
}

Expected<RemoteJSON::Value, RemoteError> settingsList(const std::vector<DisplaySettingsInventory>& inventories) {
  RemoteJSON::Value list = RemoteJSON::Value::array();
  for (const DisplaySettingsInventory& inventory : inventories) {
    auto rendered = displayObject(inventory);
    if (!rendered) return Unexpected{rendered.error()};
    list.push_back(std::move(*rendered));
  }
  return list;
}

const DisplaySettingsInventory* findInventory(const std::vector<DisplaySettingsInventory>& inventories,
                                              std::string_view uuid) {
  const auto found = std::find_if(inventories.begin(), inventories.end(),
                                  [uuid](const DisplaySettingsInventory& inventory) {
                                    return inventory.displayUUID == uuid;
                                  });
  return found == inventories.end() ? nullptr : &*found;
}

std::vector<Screen> localScreens(const QuorvaneModel& owner) {
  std::vector<Screen> local;
  for (const Screen& screen : owner.screens.get()) {
    const auto address = owner.addresses.find(screen.device);
    if (screen.isConnected() && address != owner.addresses.end() && address->second.empty()) {
      local.push_back(screen);
    }
  }
  return local;
}

}  // namespace tw
