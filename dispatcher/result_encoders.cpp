#include "dispatcher/result_encoders.hpp"

#include <string>

#include "base/json_coding.hpp"

namespace tw {
namespace {

RemoteError encoderFailure(const std::string& message) { return RemoteError(RemoteError::Decoding{message}); }

}  // namespace

Expected<RemoteJSON::Value, RemoteError> frameObject(const Frame& frame) {
  try {
    return RemoteJSON::Value(frame.toJson());
  } catch (const json::EncodeError& failure) {
    return Unexpected{encoderFailure(failure.what())};
  }
}

Expected<RemoteJSON::Value, RemoteError> monitorEntries(const std::vector<MonitorControlState>& rows) {
  RemoteJSON::Value entries = RemoteJSON::Value::array();
  for (const MonitorControlState& row : rows) {
    auto entry = monitorControlEntry(row);
    if (!entry) return Unexpected{encoderFailure(entry.error().message)};
    entries.push_back(RemoteJSON::Value(*entry));
  }
  return entries;
}

Expected<RemoteJSON::Value, RemoteError> displayEntries(const std::vector<Screen>& screens) {
  RemoteJSON::Value entries = RemoteJSON::Value::array();
  for (const Screen& screen : screens) {
    auto frame = frameObject(screen.localFrame);
    if (!frame) return Unexpected{frame.error()};
    RemoteJSON::Value entry = {{"uuid", screen.uuid},
                               {"name", screen.name},
                               {"frame", std::move(*frame)},
                               {"primary", screen.primary}};
    if (screen.rotationDegrees) entry["rotation"] = *screen.rotationDegrees;
    entries.push_back(std::move(entry));
  }
  return entries;
}

RemoteJSON::Value screenIdentifiers(const std::vector<Screen>& screens) {
  RemoteJSON::Value ids = RemoteJSON::Value::array();
  for (const Screen& screen : screens) ids.push_back(screen.id());
  return ids;
}

RemoteJSON::Value changeDisplayIdentifiers(const std::vector<DisplaySettingsChange>& changes) {
  RemoteJSON::Value ids = RemoteJSON::Value::array();
  for (const DisplaySettingsChange& change : changes) ids.push_back(change.displayUUID);
  return ids;
}

RemoteJSON::Value shortcutNames(const std::map<ShortcutSetting, bool>& settings) {
  RemoteJSON::Value names = RemoteJSON::Value::array();
  for (const auto& [setting, value] : settings) names.push_back(std::string(ShortcutSettingInfo::rawValue(setting)));
  return names;
}

Expected<DisplayRotationChange, RemoteError> decodedRotationChange(const RemoteJSON::Value& value) {
  std::string text;
  try {
    text = value.dump(-1, ' ', false, RemoteJSON::Value::error_handler_t::strict);
  } catch (const RemoteJSON::Value::exception& failure) {
    return Unexpected{encoderFailure(failure.what())};
  }
  auto change = json::decode<DisplayRotationChange>(text);
  if (!change) return Unexpected{RemoteError(RemoteError::Decoding{change.error()})};
  return std::move(change).value();
}

}  // namespace tw
