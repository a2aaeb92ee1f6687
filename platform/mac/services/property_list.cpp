#include "platform/mac/services/property_list.hpp"

#include <cmath>
#include <cstdlib>
#include <memory>

#include <plist/plist.h>

#include "base/json_coding.hpp"

namespace tw::platform {
namespace {

struct PropertyListNodeDeleter {
  void operator()(plist_t node) const { plist_free(node); }
};
using PropertyListNode = std::unique_ptr<std::remove_pointer_t<plist_t>, PropertyListNodeDeleter>;

// Thrown inside the conversions; turned into an error at the edge.
struct PropertyListFailure {
  std::string message;
};

PropertyListValue plainOfNode(plist_t node);

PropertyListValue plainOfDictionary(plist_t node) {
  PropertyListValue out = PropertyListValue::object();
  plist_dict_iter iterator = nullptr;
  plist_dict_new_iter(node, &iterator);
  for (;;) {
    char* key = nullptr;
    plist_t member = nullptr;
    plist_dict_next_item(node, iterator, &key, &member);
    if (!member) {
      std::free(key);
      break;
    }
    const std::string name(key ? key : "");
    std::free(key);
    try {
      out[name] = plainOfNode(member);
    } catch (...) {
      std::free(iterator);
      throw;
    }
  }
  std::free(iterator);
  return out;
}

PropertyListValue plainOfNode(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t flag = 0;
      plist_get_bool_val(node, &flag);
      return flag != 0;
    }
    case PLIST_UINT: {
      // The library keeps every integer in 64 unsigned bits; a negative one
      // comes back as its two's complement.
      uint64_t number = 0;
      plist_get_uint_val(node, &number);
      return static_cast<int64_t>(number);
    }
    case PLIST_REAL: {
      double number = 0;
      plist_get_real_val(node, &number);
      return PropertyListValue(number);
    }
    case PLIST_STRING: {
      uint64_t length = 0;
      const char* text = plist_get_string_ptr(node, &length);
      return std::string(text ? text : "", static_cast<size_t>(length));
    }
    case PLIST_DATA: {
      uint64_t length = 0;
      const char* bytes = plist_get_data_ptr(node, &length);
      const auto* begin = reinterpret_cast<const uint8_t*>(bytes);
      return PropertyListValue::binary(std::vector<uint8_t>(begin, begin + (bytes ? length : 0)));
    }
    case PLIST_ARRAY: {
      PropertyListValue out = PropertyListValue::array();
      const uint32_t count = plist_array_get_size(node);
      for (uint32_t i = 0; i < count; ++i) out.push_back(plainOfNode(plist_array_get_item(node, i)));
      return out;
    }
    case PLIST_DICT:
      return plainOfDictionary(node);
    case PLIST_DATE:
      throw PropertyListFailure{"a date has no plain form"};
    default:
      throw PropertyListFailure{"unsupported property-list kind"};
  }
}

PropertyListNode nodeOfPlain(const PropertyListValue& value) {
  switch (value.type()) {
    case PropertyListValue::value_t::boolean:
      return PropertyListNode(plist_new_bool(value.get<bool>() ? 1 : 0));
    case PropertyListValue::value_t::number_integer:
      return PropertyListNode(plist_new_uint(static_cast<uint64_t>(value.get<int64_t>())));
    case PropertyListValue::value_t::number_unsigned:
      return PropertyListNode(plist_new_uint(value.get<uint64_t>()));
    case PropertyListValue::value_t::number_float: {
      const double number = value.get<double>();
      if (!std::isfinite(number)) throw PropertyListFailure{"a real must be finite"};
      return PropertyListNode(plist_new_real(number));
    }
    case PropertyListValue::value_t::string:
      return PropertyListNode(plist_new_string(value.get_ref<const std::string&>().c_str()));
    case PropertyListValue::value_t::binary: {
      const auto& bytes = value.get_binary();
      return PropertyListNode(plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    case PropertyListValue::value_t::array: {
      PropertyListNode array(plist_new_array());
      for (const auto& member : value) plist_array_append_item(array.get(), nodeOfPlain(member).release());
      return array;
    }
    case PropertyListValue::value_t::object: {
      PropertyListNode dictionary(plist_new_dict());
      for (const auto& [key, member] : value.items()) {
        plist_dict_set_item(dictionary.get(), key.c_str(), nodeOfPlain(member).release());
      }
      return dictionary;
    }
    default:
      throw PropertyListFailure{"no property-list kind for a null value"};
  }
}

Expected<std::string> encodePropertyList(const PropertyListValue& value, bool binary) {
  try {
    const PropertyListNode root = nodeOfPlain(value);
    char* bytes = nullptr;
    uint32_t length = 0;
    if (binary) {
      plist_to_bin(root.get(), &bytes, &length);
    } else {
      plist_to_xml(root.get(), &bytes, &length);
    }
    if (bytes == nullptr) {
      std::free(bytes);
      return Unexpected{std::string("cannot encode the property list")};
    }
    std::string out(bytes, length);
    std::free(bytes);
    return out;
  } catch (const PropertyListFailure& failure) {
    return Unexpected{failure.message};
  }
}

}  // namespace

Expected<PropertyListValue> decodePropertyList(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > UINT32_MAX) return Unexpected{std::string("not a property list")};
  plist_t raw = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &raw);
  const PropertyListNode root(raw);
  if (!root) return Unexpected{std::string("not a property list")};
  try {
    return plainOfNode(root.get());
  } catch (const PropertyListFailure& failure) {
    return Unexpected{failure.message};
  }
}

Expected<std::string> encodeBinaryPropertyList(const PropertyListValue& value) { return encodePropertyList(value, true); }

Expected<std::string> encodeXmlPropertyList(const PropertyListValue& value) { return encodePropertyList(value, false); }

}  // namespace tw::platform
