#include "base/uuid_text.hpp"

#include <algorithm>

namespace tw {
namespace {

bool isHyphenIndex(size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

bool isUuidDigit(char c, UuidCase letters) {
  if (c >= '0' && c <= '9') return true;
  const bool upper = c >= 'A' && c <= 'F';
  const bool lower = c >= 'a' && c <= 'f';
  switch (letters) {
    case UuidCase::either: return upper || lower;
    case UuidCase::upper: return upper;
    case UuidCase::lower: return lower;
  }
  return false;
}

std::optional<std::string> uuidInCase(std::string_view text, char (*convert)(char)) {
  if (!isUuidText(text)) return std::nullopt;
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), convert);
  return out;
}

}  // namespace

bool isUuidText(std::string_view text, UuidCase letters) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (isHyphenIndex(i) ? text[i] != '-' : !isUuidDigit(text[i], letters)) return false;
  }
  return true;
}

std::optional<std::string> upperCaseUuid(std::string_view text) {
  return uuidInCase(text, [](char c) -> char { return c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c; });
}

std::optional<std::string> lowerCaseUuid(std::string_view text) {
  return uuidInCase(text, [](char c) -> char { return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c; });
}

std::string version4UuidText(std::array<uint8_t, 16> bytes, UuidCase letters) {
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  const char* digits = letters == UuidCase::upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 0x0F]);
  }
  return out;
}

}  // namespace tw
