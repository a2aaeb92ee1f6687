#pragma once

// The builders that turn records into result objects, the reader that turns
// an argument value back into a record, and the two small selections the
// action code needs. A result object is a string-keyed dictionary of JSON
// values that never stores a null: an empty optional is left out. None of
// these talks to the helper or keeps state.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/date.hpp"
#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "contracts/display_mode_option.hpp"
#include "contracts/display_settings_inventory.hpp"
#include "contracts/mac_power_snapshot.hpp"
#include "contracts/shortcut_settings_snapshot.hpp"
#include "model/screen.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/protocol/remote_json.hpp"

namespace tw {

class QuorvaneModel;

namespace result_objects_detail {

// The record's own coding, dates as ISO-8601 text; the encoder's failure.
template <class T>
Expected<std::string, RemoteError> encoded(const T& value) {
  try {
    return json::DatedCoding<T>::encode(value, DateForm::iso8601)
        .dump(-1, ' ', false, json::Json::error_handler_t::strict);
  } catch (const json::EncodeError& failure) {
    return Unexpected{RemoteError(RemoteError::Decoding{failure.what()})};
  } catch (const json::Json::exception& failure) {
    return Unexpected{RemoteError(RemoteError::Decoding{failure.what()})};
  }
}

// The bytes read back as a dictionary: indeterminate for any other value,
// the parser's failure for bytes that are no JSON.
Expected<RemoteJSON::Object, RemoteError> readBack(const std::string& bytes);

// The argument value written as plain JSON; the writer's failure.
Expected<std::string, RemoteError> written(const RemoteJSON::Value& value);

}  // namespace result_objects_detail

// `value` encoded with its record's coding and read back as a result object.
// Integers stay integers; a record that is not an object is indeterminate;
// an encoding or parsing failure passes through as itself.
template <class T>
Expected<RemoteJSON::Object, RemoteError> object(const T& value) {
  auto bytes = result_objects_detail::encoded(value);
  if (!bytes) return Unexpected{bytes.error()};
  return result_objects_detail::readBack(*bytes);
}

// The record T read from an argument value the caller has checked to be a
// dictionary or an array: the value written as JSON and decoded with T's
// own coding. The decoder's failure passes on unchanged, as a decoding
// error rather than a remote failure code.
template <class T>
Expected<T, RemoteError> decoded(const RemoteJSON::Value& value) {
  auto text = result_objects_detail::written(value);
  if (!text) return Unexpected{text.error()};
  auto record = json::decode<T>(*text);
  if (!record) return Unexpected{RemoteError(RemoteError::Decoding{record.error()})};
  return std::move(record).value();
}

// One display's settings for a listing: its current modes only (every mode
// marked current, in order) and "modeCount", the number of all its modes.
Expected<RemoteJSON::Object, RemoteError> displayObject(const DisplaySettingsInventory& inventory);

// Exactly "machineID", "screenSaver" and "sources" (one object per power
// source, in order); the snapshot's other fields stay out.
Expected<RemoteJSON::Object, RemoteError> powerObject(const MacPowerSnapshot& snapshot);

// Exactly "revision" and "values"; the snapshot's file target stays out.
RemoteJSON::Object shortcutObject(const ShortcutSettingsSnapshot& snapshot);

// The mode objects of `modes` from `start` up to, not including, `end`; an
// empty range gives an empty array. A range past the last mode is cut there.
Expected<RemoteJSON::Value, RemoteError> modePage(const std::vector<DisplayModeOption>& modes, size_t start,
                                                  size_t end);

// The display object of each inventory, in order.
Expected<RemoteJSON::Value, RemoteError> settingsList(const std::vector<DisplaySettingsInventory>& inventories);

// The first inventory whose display UUID is exactly the text `uuid`, or null.
// The comparison is byte for byte: a UUID in another letter case is another
// text.
const DisplaySettingsInventory* findInventory(const std::vector<DisplaySettingsInventory>& inventories,
                                              std::string_view uuid);

// The owner's screens that are connected and whose device the owner maps to
// this Mac (the empty address), in the owner's order; a screen whose device
// has no address is left out.
std::vector<Screen> localScreens(const QuorvaneModel& owner);

}  // namespace tw
