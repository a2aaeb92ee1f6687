#include "platform/sim/state/typed_value.hpp"

#include <QByteArray>

namespace tw::platform::sim {

namespace {

using json::Json;

Json bytesValue(const std::string& base64) {
  const auto decoded =
      QByteArray::fromBase64Encoding(QByteArray::fromStdString(base64), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) throw json::DecodeError("data: expected base64");
  const QByteArray& bytes = *decoded;
  return Json::binary(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

std::string base64Of(const Json::binary_t& bytes) {
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()))
      .toBase64()
      .toStdString();
}

}  // namespace

Json plainValue(const Json& typed) {
  if (!typed.is_object() || typed.size() != 1) throw json::DecodeError("expected a tagged value");
  const std::string& tag = typed.begin().key();
  const Json& value = typed.begin().value();
  try {
    if (tag == "bool") return json::Coding<bool>::decode(value);
    if (tag == "int") return json::Coding<int64_t>::decode(value);
    if (tag == "uint") {
      if (!value.is_number_unsigned() && !(value.is_number_integer() && value.get<int64_t>() >= 0)) {
        throw json::DecodeError("expected an unsigned integer");
      }
      return value.get<uint64_t>();
    }
    if (tag == "real") return Json(json::Coding<double>::decode(value));
    if (tag == "string") return json::Coding<std::string>::decode(value);
    if (tag == "data") return bytesValue(json::Coding<std::string>::decode(value));
    if (tag == "array") {
      if (!value.is_array()) throw json::DecodeError("expected an array");
      Json out = Json::array();
      for (const Json& member : value) out.push_back(plainValue(member));
      return out;
    }
    if (tag == "dict") {
      if (!value.is_object()) throw json::DecodeError("expected an object");
      Json out = Json::object();
      for (const auto& [key, member] : value.items()) out[key] = plainValue(member);
      return out;
    }
  } catch (const json::DecodeError& e) {
    throw json::DecodeError(json::memberError(tag, e));
  }
  throw json::DecodeError("unknown tag \"" + tag + "\"");
}

Json typedValue(const Json& plain) {
  switch (plain.type()) {
    case Json::value_t::boolean:
      return {{"bool", plain}};
    case Json::value_t::number_integer:
      return {{"int", plain}};
    case Json::value_t::number_unsigned:
      return {{"uint", plain}};
    case Json::value_t::number_float:
      return {{"real", plain}};
    case Json::value_t::string:
      return {{"string", plain}};
    case Json::value_t::binary:
      return {{"data", base64Of(plain.get_binary())}};
    case Json::value_t::array: {
      Json out = Json::array();
      for (const Json& member : plain) out.push_back(typedValue(member));
      return {{"array", std::move(out)}};
    }
    case Json::value_t::object: {
      Json out = Json::object();
      for (const auto& [key, member] : plain.items()) out[key] = typedValue(member);
      return {{"dict", std::move(out)}};
    }
    default:
      throw json::EncodeError("no typed form for a null or discarded value");
  }
}

}  // namespace tw::platform::sim
