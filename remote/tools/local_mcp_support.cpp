#include "remote/tools/local_mcp_support.hpp"

#include <cmath>
#include <set>

#include "base/number_text.hpp"
#include "platform/runtime/crypto/sha256.hpp"

namespace tw::LocalMCPTools {
namespace {

constexpr double kExactIntegers = 9'007'199'254'740'992.0;  // 2^53

bool writeNumber(double n, std::string& out) {
  if (!std::isfinite(n)) return false;
  if (std::trunc(n) == n && std::fabs(n) <= kExactIntegers) {
    out += std::to_string(static_cast<int64_t>(n));
  } else {
    out += numberText(n);
  }
  return true;
}

bool write(const Value& value, std::string& out) {
  switch (value.type()) {
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float: return writeNumber(value.get<double>(), out);
    case Value::value_t::null:
    case Value::value_t::boolean:
    case Value::value_t::string: out += value.dump(-1, ' ', false, Value::error_handler_t::replace); return true;
    case Value::value_t::array: {
      out += '[';
      for (size_t i = 0; i < value.size(); ++i) {
        if (i > 0) out += ',';
        if (!write(value[i], out)) return false;
      }
      out += ']';
      return true;
    }
    case Value::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, element] : value.items()) {
        if (!first) out += ',';
        first = false;
        out += Value(key).dump(-1, ' ', false, Value::error_handler_t::replace);
        out += ':';
        if (!write(element, out)) return false;
      }
      out += '}';
      return true;
    }
    default: return false;  // binary and discarded values have no JSON text
  }
}

}  // namespace

std::vector<std::string> orderedUnique(const std::vector<std::string>& texts) {
  std::vector<std::string> unique;
  std::set<std::string_view> seen;
  for (const auto& text : texts) {
    if (seen.insert(text).second) unique.push_back(text);
  }
  return unique;
}

Object observed(Object object, std::string_view state) {
  object.insert_or_assign("state", Value(std::string(state)));
  return object;
}

Expected<std::string, RemoteError> json(const Value& value) {
  std::string out;
  if (!write(value, out)) {
    return Unexpected{RemoteError(RemoteError::Decoding{"a non-finite number or binary value has no JSON form"})};
  }
  return out;
}

std::string hash(std::string_view text) { return platform::crypto::sha256Hex(text); }

}  // namespace tw::LocalMCPTools
