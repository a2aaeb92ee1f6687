#include "contracts/rotation_origin_store.hpp"

#include <plist/plist.h>

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <type_traits>

#include "base/text_pieces.hpp"
#include "contracts/display_rotation_contract.hpp"

namespace tw {

namespace {

struct OriginPlistDeleter {
  void operator()(plist_t node) const { plist_free(node); }
};
using OriginPlist = std::unique_ptr<std::remove_pointer_t<plist_t>, OriginPlistDeleter>;

// The property-list form of the JSON that the records code to: dictionaries,
// arrays, texts and integers (signed values travel as their 64-bit pattern).
plist_t originPlistOf(const json::Json& value) {
  if (value.is_object()) {
    plist_t dict = plist_new_dict();
    for (const auto& [key, member] : value.items()) plist_dict_set_item(dict, key.c_str(), originPlistOf(member));
    return dict;
  }
  if (value.is_array()) {
    plist_t array = plist_new_array();
    for (const auto& member : value) plist_array_append_item(array, originPlistOf(member));
    return array;
  }
  if (value.is_string()) return plist_new_string(value.get_ref<const std::string&>().c_str());
  if (value.is_number_unsigned()) return plist_new_uint(value.get<uint64_t>());
  if (value.is_number_integer()) return plist_new_uint(static_cast<uint64_t>(value.get<int64_t>()));
  throw json::EncodeError("no property-list form for this value");
}

// The JSON of a stored property list; throws json::DecodeError on a kind the
// records never hold, so that foreign data reads as no records.
json::Json originJsonOf(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_DICT: {
      json::Json object = json::Json::object();
      plist_dict_iter iterator = nullptr;
      plist_dict_new_iter(node, &iterator);
      for (;;) {
        char* key = nullptr;
        plist_t member = nullptr;
        plist_dict_next_item(node, iterator, &key, &member);
        if (key == nullptr) break;
        const std::string name(key);
        std::free(key);
        if (member == nullptr) continue;
        try {
          object[name] = originJsonOf(member);
        } catch (...) {
          std::free(iterator);
          throw;
        }
      }
      std::free(iterator);
      return object;
    }
    case PLIST_ARRAY: {
      json::Json array = json::Json::array();
      for (uint32_t i = 0; i < plist_array_get_size(node); ++i) array.push_back(originJsonOf(plist_array_get_item(node, i)));
      return array;
    }
    case PLIST_STRING: {
      char* text = nullptr;
      plist_get_string_val(node, &text);
      std::string value = text == nullptr ? std::string() : std::string(text);
      std::free(text);
      return value;
    }
    case PLIST_UINT: {
      uint64_t value = 0;
      plist_get_uint_val(node, &value);
      return static_cast<int64_t>(value);
    }
    default:
      throw json::DecodeError("unexpected property-list value");
  }
}

std::string originStoreLowercased(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower().toStdString();
}

std::string joinedOriginKeys(std::vector<std::string> parts, std::string_view separator) {
  // UTF-8 byte order is code-point order.
  std::sort(parts.begin(), parts.end());
  std::string joined;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) joined += separator;
    joined += parts[i];
  }
  return joined;
}

bool isSupportedOriginDegrees(int64_t degrees) {
  return std::ranges::find(DisplayRotationContract::angles, degrees) != DisplayRotationContract::angles.end();
}

bool isOriginWithinLimit(const DisplayOrigin& origin) {
  const auto within = [](int64_t v) {
    return v >= -RotationOriginStore::originLimit && v <= RotationOriginStore::originLimit;
  };
  return within(origin.x) && within(origin.y);
}

}  // namespace

std::string RotationOriginStore::Record::identity() const {
  constexpr char kUnitSeparator = '\x1f';
  return topologyKey + kUnitSeparator + environmentKey + kUnitSeparator + primaryPersistentID + kUnitSeparator +
         targetPersistentID + kUnitSeparator + std::to_string(degrees);
}

RotationOriginStore::Record RotationOriginStore::Record::fromJson(const json::Json& j) {
  return {json::required<std::string>(j, "topologyKey"),        json::required<std::string>(j, "environmentKey"),
          json::required<std::string>(j, "primaryPersistentID"), json::required<std::string>(j, "targetPersistentID"),
          json::required<int64_t>(j, "degrees"),                 json::required<DisplayOrigin>(j, "origin")};
}

json::Json RotationOriginStore::Record::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "topologyKey", topologyKey);
  json::put(j, "environmentKey", environmentKey);
  json::put(j, "primaryPersistentID", primaryPersistentID);
  json::put(j, "targetPersistentID", targetPersistentID);
  json::put(j, "degrees", degrees);
  json::put(j, "origin", origin);
  return j;
}

RotationOriginStore::RotationOriginStore(platform::UserDefaults defaults, std::string defaultsKey)
    : defaults_(std::move(defaults)), defaultsKey_(std::move(defaultsKey)) {}

bool RotationOriginStore::rememberCurrentPosition(const DisplayLayout& layout, std::string_view persistentDisplayID) {
  if (!hasSafeTopology(layout)) return false;
  const auto display = layout.descriptor(persistentDisplayID);
  if (!display || !isSupportedOriginDegrees(display->rotation)) return false;
  const auto primary = layout.primaryPersistentID();
  if (!primary) return false;
  const auto argument = layout.configurationArgument(display->persistentID);
  if (!argument || !DisplayLayout::argumentIsEnabled(*argument) || DisplayLayout::argumentIDs(*argument).size() != 1) {
    return false;
  }
  const auto origin = DisplayLayout::argumentOrigin(*argument);
  if (!origin || !isOriginWithinLimit(*origin)) return false;
  upsert({topologyKey(layout), environmentKey(layout, display->persistentID), originStoreLowercased(*primary),
          originStoreLowercased(display->persistentID), display->rotation, *origin});
  return true;
}

void RotationOriginStore::rememberCurrentPositions(const DisplayLayout& layout) {
  for (const DisplayDescriptor& display : layout.displays) rememberCurrentPosition(layout, display.persistentID);
}

std::vector<RotationOriginStore::Record> RotationOriginStore::loadRecords() const {
  const auto stored = defaults_.object(defaultsKey_);
  if (!stored || !stored->is_object() || !stored->contains("data") || !(*stored)["data"].is_string()) return {};
  const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString((*stored)["data"].get<std::string>()),
                                                      QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return {};
  plist_t root = nullptr;
  plist_from_bin(decoded.decoded.constData(), static_cast<uint32_t>(decoded.decoded.size()), &root);
  const OriginPlist owned(root);
  if (root == nullptr) return {};
  std::vector<Record> records;
  try {
    records = json::Coding<std::vector<Record>>::decode(originJsonOf(root));
  } catch (const json::DecodeError&) {
    return {};
  }
  std::erase_if(records, [](const Record& r) { return !isSupportedOriginDegrees(r.degrees) || !isOriginWithinLimit(r.origin); });
  return records;
}

std::string RotationOriginStore::topologyKey(const DisplayLayout& layout) {
  std::vector<std::string> ids;
  for (const std::string& id : layout.persistentDisplayIDs()) ids.push_back(originStoreLowercased(id));
  return joinedOriginKeys(std::move(ids), "|");
}

std::string RotationOriginStore::environmentKey(const DisplayLayout& layout, std::string_view excluding) {
  std::vector<std::string> arguments;
  for (const std::string& argument : layout.configurationArguments) {
    const auto ids = DisplayLayout::argumentIDs(argument);
    if (std::any_of(ids.begin(), ids.end(), [&](const std::string& id) { return sameDisplayID(id, excluding); })) {
      continue;
    }
    arguments.push_back(joinedOriginKeys(whiteSpaceSeparatedPieces(originStoreLowercased(argument)), " "));
  }
  return joinedOriginKeys(std::move(arguments), "|");
}

bool RotationOriginStore::hasSafeTopology(const DisplayLayout& layout) {
  const auto& arguments = layout.configurationArguments;
  return layout.configurationArgumentsAreFullyEnabled() &&
         DisplayLayout::configuredDisplayIDs(arguments) == layout.persistentDisplayIDs() &&
         std::all_of(arguments.begin(), arguments.end(),
                     [](const std::string& a) { return DisplayLayout::argumentIDs(a).size() == 1; });
}

void RotationOriginStore::upsert(const Record& record) {
  const std::lock_guard guard(lock_);
  const std::string identity = record.identity();
  std::vector<Record> records = loadRecords();
  std::erase_if(records, [&](const Record& r) { return r.identity() == identity; });
  records.push_back(record);

  char* bytes = nullptr;
  uint32_t length = 0;
  try {
    const OriginPlist root(originPlistOf(json::Coding<std::vector<Record>>::encode(records)));
    plist_to_bin(root.get(), &bytes, &length);
  } catch (const json::EncodeError&) {
    return;
  }
  if (bytes == nullptr) return;
  const QByteArray data(bytes, static_cast<qsizetype>(length));
  plist_to_bin_free(bytes);
  defaults_.set(defaultsKey_, platform::UserDefaults::Value{{"data", data.toBase64().toStdString()}});
}

}  // namespace tw
