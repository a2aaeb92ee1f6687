#include "remote/protocol/remote_canonical_json.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/number_text.hpp"

namespace tw {
namespace {

class CanonicalWriter {
 public:
  explicit CanonicalWriter(RemoteCanonicalJSON::Solidus solidus) : solidus_(solidus) {}

  bool write(const nlohmann::json& value) {
    switch (value.type()) {
      case nlohmann::json::value_t::null: out_ += "null"; return true;
      case nlohmann::json::value_t::boolean: out_ += value.get<bool>() ? "true" : "false"; return true;
      case nlohmann::json::value_t::number_integer: out_ += std::to_string(value.get<int64_t>()); return true;
      case nlohmann::json::value_t::number_unsigned: out_ += std::to_string(value.get<uint64_t>()); return true;
      case nlohmann::json::value_t::number_float: {
        const double number = value.get<double>();
        if (!std::isfinite(number)) return false;
        out_ += numberText(number);
        return true;
      }
      case nlohmann::json::value_t::string: text(value.get_ref<const std::string&>()); return true;
      case nlohmann::json::value_t::array: return array(value);
      case nlohmann::json::value_t::object: return object(value);
      default: return false;  // binary and discarded values have no JSON text
    }
  }

  std::string take() { return std::move(out_); }

 private:
  bool array(const nlohmann::json& value) {
    out_.push_back('[');
    bool first = true;
    for (const auto& element : value) {
      if (!first) out_.push_back(',');
      first = false;
      if (!write(element)) return false;
    }
    out_.push_back(']');
    return true;
  }

  bool object(const nlohmann::json& value) {
    // Byte order of UTF-8 is code-point order; sorted here rather than
    // trusted to the container's own order.
    std::vector<const std::string*> keys;
    keys.reserve(value.size());
    for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(&it.key());
    std::sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
    out_.push_back('{');
    bool first = true;
    for (const std::string* key : keys) {
      if (!first) out_.push_back(',');
      first = false;
      text(*key);
      out_.push_back(':');
      if (!write(value.at(*key))) return false;
    }
    out_.push_back('}');
    return true;
  }

  void text(const std::string& s) {
    out_.push_back('"');
    for (const char c : s) {
      switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '/': out_ += solidus_ == RemoteCanonicalJSON::Solidus::escaped ? "\\/" : "/"; break;
        case '\b': out_ += "\\b"; break;
        case '\f': out_ += "\\f"; break;
        case '\n': out_ += "\\n"; break;
        case '\r': out_ += "\\r"; break;
        case '\t': out_ += "\\t"; break;
        default:
          if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out_ += escaped;
          } else {
            out_.push_back(c);
          }
      }
    }
    out_.push_back('"');
  }

  RemoteCanonicalJSON::Solidus solidus_;
  std::string out_;
};

}  // namespace

Expected<std::string, RemoteError> RemoteCanonicalJSON::encode(const nlohmann::json& value, Solidus solidus) {
  CanonicalWriter writer(solidus);
  if (!writer.write(value)) {
    return Unexpected{RemoteError(RemoteError::Decoding{"a non-finite number or binary value has no JSON form"})};
  }
  return writer.take();
}

}  // namespace tw
