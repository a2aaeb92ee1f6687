// Reading one display service's registry properties. The values come from
// the system as loosely typed properties: every read checks the kind of the
// value, so a text, a boolean or a fraction never passes for a number.

#include <cmath>

#include "observation/display_panel_metadata.hpp"

namespace tw {

namespace {

using json::Json;

constexpr double kTwoToThe63 = 9223372036854775808.0;
constexpr uint64_t kMaxUInt32 = 4294967295u;

const Json& emptyMap() {
  static const Json empty = Json::object();
  return empty;
}

// The value under `key` of a map, or null when the map lacks it.
const Json* member(const Json& map, const char* key) {
  if (!map.is_object()) return nullptr;
  const auto it = map.find(key);
  return it == map.end() ? nullptr : &*it;
}

// A member that is itself a map from texts to values, else an empty map.
const Json& mapMember(const Json& map, const char* key) {
  const Json* value = member(map, key);
  return value != nullptr && value->is_object() ? *value : emptyMap();
}

// A whole, non-negative number no larger than 2^63.
std::optional<uint64_t> integer(const Json* value) {
  if (value == nullptr) return std::nullopt;
  switch (value->type()) {
    case Json::value_t::number_integer: {
      const int64_t n = value->get<int64_t>();
      if (n < 0) return std::nullopt;
      return static_cast<uint64_t>(n);
    }
    case Json::value_t::number_unsigned: {
      const uint64_t n = value->get<uint64_t>();
      if (static_cast<double>(n) > kTwoToThe63) return std::nullopt;
      return n;
    }
    case Json::value_t::number_float: {
      const double d = value->get<double>();
      if (!std::isfinite(d) || d < 0 || d > kTwoToThe63 || d != std::floor(d)) return std::nullopt;
      return static_cast<uint64_t>(d);
    }
    default:
      return std::nullopt;
  }
}

std::optional<uint64_t> integer(const Json& map, const char* key) { return integer(member(map, key)); }

using PixelSize = std::pair<int64_t, int64_t>;

// Two integers that make a plausible pixel size. Checked against the upper
// bound before narrowing, since an integer may reach 2^63.
std::optional<PixelSize> pixelSize(std::optional<uint64_t> width, std::optional<uint64_t> height) {
  if (!width || !height || *width > 32768 || *height > 32768) return std::nullopt;
  const PixelSize size(static_cast<int64_t>(*width), static_cast<int64_t>(*height));
  if (!DisplayPanelMetadata::pixels(size.first, size.second)) return std::nullopt;
  return size;
}

std::optional<PixelSize> pixelSize(const Json& map, const char* widthKey, const char* heightKey) {
  return pixelSize(integer(map, widthKey), integer(map, heightKey));
}

bool isBool(const Json* value, bool expected) {
  return value != nullptr && value->is_boolean() && value->get<bool>() == expected;
}

// The product attributes name the panel when they hold a code; the
// service's own keys are the fallback only where the attributes lack the key
// altogether, not where they hold an unreadable value.
const Json* code(const Json& productAttributes, const char* key, const Json& properties, const char* fallback) {
  if (const Json* value = member(productAttributes, key)) return value;
  return member(properties, fallback);
}

enum class IdentityReading { none, found, refused };

IdentityReading readIdentity(const Json& properties, const Json& productAttributes,
                             std::optional<DisplayPanelIdentity>& identity) {
  const auto vendor = integer(code(productAttributes, "LegacyManufacturerID", properties, "DisplayVendorID"));
  if (!vendor) return IdentityReading::none;
  const auto product = integer(code(productAttributes, "ProductID", properties, "DisplayProductID"));
  if (!product) return IdentityReading::none;
  if (*vendor < 1 || *vendor > kMaxUInt32 || *product < 1 || *product > kMaxUInt32) return IdentityReading::none;
  const auto serial = integer(code(productAttributes, "SerialNumber", properties, "DisplaySerialNumber"));
  if (serial && *serial > kMaxUInt32) return IdentityReading::refused;
  identity = DisplayPanelIdentity(static_cast<uint32_t>(*vendor), static_cast<uint32_t>(*product),
                                  static_cast<uint32_t>(serial.value_or(0)));
  return IdentityReading::found;
}

// The largest preferred, real timing; the earlier one wins a tie.
std::optional<PixelSize> preferredTiming(const Json& properties) {
  const Json* elements = member(properties, "TimingElements");
  if (elements == nullptr || !elements->is_array()) return std::nullopt;
  for (const Json& element : *elements) {
    if (!element.is_object()) return std::nullopt;
  }
  std::optional<PixelSize> best;
  for (const Json& element : *elements) {
    if (!isBool(member(element, "IsPreferred"), true) || !isBool(member(element, "IsVirtual"), false)) continue;
    const Json* horizontal = member(element, "HorizontalAttributes");
    const Json* vertical = member(element, "VerticalAttributes");
    if (horizontal == nullptr || !horizontal->is_object() || vertical == nullptr || !vertical->is_object()) continue;
    const auto size = pixelSize(integer(*horizontal, "Active"), integer(*vertical, "Active"));
    if (size && (!best || size->first * size->second > best->first * best->second)) best = size;
  }
  return best;
}

}  // namespace

std::optional<DisplayPanelMetadata> DisplayPanelMetadata::registry(const json::Json& properties) {
  const Json& attributes = mapMember(properties, "DisplayAttributes");
  const Json& productAttributes = mapMember(attributes, "ProductAttributes");

  DisplayPanelMetadata metadata;
  const auto panelSize = pixelSize(properties, "DisplayWidth", "DisplayHeight");
  metadata.builtIn = !isBool(member(properties, "external"), true) && panelSize.has_value();

  if (readIdentity(properties, productAttributes, metadata.identity) == IdentityReading::refused) return std::nullopt;
  if (!metadata.identity && !metadata.builtIn) return std::nullopt;

  const auto widthCM = integer(attributes, "MaxHorizontalImageSize");
  const auto heightCM = integer(attributes, "MaxVerticalImageSize");
  if (widthCM && heightCM) {
    const double widthMM = static_cast<double>(*widthCM) * 10;
    const double heightMM = static_cast<double>(*heightCM) * 10;
    if (physicalSize(widthMM, heightMM)) {
      metadata.widthMM = widthMM;
      metadata.heightMM = heightMM;
      metadata.physicalSizeSource = kRegistryCentimeters;
    }
  }

  std::optional<PixelSize> pixels;
  const char* pixelSource = nullptr;
  if ((pixels = pixelSize(attributes, "NativeFormatHorizontalPixels", "NativeFormatVerticalPixels"))) {
    pixelSource = kDisplayAttributes;
  } else if (metadata.builtIn && (pixels = panelSize)) {
    pixelSource = kBuiltInPanel;
  } else if ((pixels = preferredTiming(properties))) {
    pixelSource = kPreferredTiming;
  }
  if (pixels) {
    metadata.pixelWidth = pixels->first;
    metadata.pixelHeight = pixels->second;
    metadata.pixelSizeSource = pixelSource;
  }
  return metadata;
}

}  // namespace tw
