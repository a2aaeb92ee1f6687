#include "base/json_scanner.hpp"

#include <unordered_set>

#include <nlohmann/json.hpp>

#include "base/canonical_text.hpp"

namespace tw::json {
namespace {

bool isJsonWhiteSpace(char byte) { return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r'; }

bool endsScalar(char byte) { return isJsonWhiteSpace(byte) || byte == ',' || byte == ']' || byte == '}'; }

const char* faultText(ScanFault fault) {
  switch (fault) {
    case ScanFault::tooDeep: return "nested too deeply";
    case ScanFault::tooManyElements: return "too many array elements";
    case ScanFault::tooManyMembers: return "too many object members";
    case ScanFault::duplicateName: return "duplicate member name";
    case ScanFault::unexpectedEnd: return "unexpected end of text";
    case ScanFault::unterminatedString: return "unterminated string";
    case ScanFault::invalidString: return "invalid string";
    case ScanFault::missingValue: return "missing value";
    case ScanFault::unexpectedByte: return "unexpected character";
    case ScanFault::trailingText: return "text after the value";
  }
  return "malformed";
}

// Printable ASCII without escapes decodes to itself: the common case, which
// needs no parser.
bool plainAscii(std::string_view content) {
  for (const char c : content) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F || c == '\\') return false;
  }
  return true;
}

}  // namespace

std::string describe(const ScanFailure& failure) {
  return "invalid JSON at byte " + std::to_string(failure.position) + ": " + faultText(failure.fault);
}

std::optional<std::string> decodeStringToken(std::string_view token) {
  if (token.size() < 2 || token.front() != '"' || token.back() != '"') return std::nullopt;
  const std::string_view content = token.substr(1, token.size() - 2);
  if (plainAscii(content)) return std::string(content);
  const auto decoded = nlohmann::json::parse(token.begin(), token.end(), nullptr, /*allow_exceptions=*/false);
  if (!decoded.is_string()) return std::nullopt;
  return decoded.get<std::string>();
}

void JsonScanner::skipWhiteSpace() {
  while (position_ < text_.size() && isJsonWhiteSpace(text_[position_])) ++position_;
}

bool JsonScanner::consume(char byte) {
  if (atEnd() || text_[position_] != byte) return false;
  ++position_;
  return true;
}

Expected<void, ScanFailure> JsonScanner::document() {
  if (auto scanned = value(0); !scanned) return scanned;
  skipWhiteSpace();
  if (!atEnd()) return fail(ScanFault::trailingText);
  return {};
}

Expected<void, ScanFailure> JsonScanner::value(size_t depth) {
  if (depth > limits_.maximumDepth) return fail(ScanFault::tooDeep);
  skipWhiteSpace();
  if (atEnd()) return fail(ScanFault::unexpectedEnd);
  switch (text_[position_]) {
    case '"': {
      auto decoded = string();
      if (!decoded) return Unexpected{decoded.error()};
      return {};
    }
    case '[': return array(depth);
    case '{': return object(depth);
    default: return scalar();
  }
}

Expected<void, ScanFailure> JsonScanner::array(size_t depth) {
  ++position_;
  skipWhiteSpace();
  if (consume(']')) return {};
  size_t elements = 1;
  for (;;) {
    if (auto scanned = value(depth + 1); !scanned) return scanned;
    skipWhiteSpace();
    if (consume(']')) return {};
    if (!consume(',')) return fail(atEnd() ? ScanFault::unexpectedEnd : ScanFault::unexpectedByte);
    if (++elements > limits_.maximumElements) return fail(ScanFault::tooManyElements);
  }
}

Expected<void, ScanFailure> JsonScanner::object(size_t depth) {
  ++position_;
  skipWhiteSpace();
  if (consume('}')) return {};
  std::unordered_set<std::string> names;
  for (;;) {
    skipWhiteSpace();
    const size_t nameAt = position_;
    auto name = string();
    if (!name) return Unexpected{name.error()};
    if (!names.insert(limits_.canonicalNames ? canonicalText(*name) : std::move(*name)).second) {
      return Unexpected{ScanFailure{ScanFault::duplicateName, nameAt}};
    }
    if (names.size() > limits_.maximumMembers) return Unexpected{ScanFailure{ScanFault::tooManyMembers, nameAt}};
    skipWhiteSpace();
    if (!consume(':')) return fail(atEnd() ? ScanFault::unexpectedEnd : ScanFault::unexpectedByte);
    if (auto scanned = value(depth + 1); !scanned) return scanned;
    skipWhiteSpace();
    if (consume('}')) return {};
    if (!consume(',')) return fail(atEnd() ? ScanFault::unexpectedEnd : ScanFault::unexpectedByte);
  }
}

Expected<void, ScanFailure> JsonScanner::scalar() {
  const size_t start = position_;
  while (position_ < text_.size() && !endsScalar(text_[position_])) {
    // The full parser takes a NUL byte for the end of the text: one inside a
    // number or literal would have it accept the token and drop the rest.
    if (text_[position_] == '\0') return fail(ScanFault::unexpectedByte);
    ++position_;
  }
  if (position_ == start) return fail(ScanFault::missingValue);
  return {};
}

Expected<std::string, ScanFailure> JsonScanner::string() {
  if (atEnd()) return fail(ScanFault::unexpectedEnd);
  if (text_[position_] != '"') return fail(ScanFault::unexpectedByte);
  const size_t start = position_;
  size_t at = start + 1;
  while (at < text_.size() && text_[at] != '"') at += text_[at] == '\\' ? 2 : 1;
  if (at >= text_.size()) return fail(ScanFault::unterminatedString);
  auto decoded = decodeStringToken(text_.substr(start, at + 1 - start));
  if (!decoded) return fail(ScanFault::invalidString);
  position_ = at + 1;
  return std::move(*decoded);
}

std::optional<std::string_view> topLevelMember(std::string_view document, std::string_view key,
                                               const ScanLimits& limits) {
  JsonScanner scanner(document, limits);
  scanner.skipWhiteSpace();
  if (!scanner.consume('{')) return std::nullopt;
  for (;;) {
    scanner.skipWhiteSpace();
    auto name = scanner.string();
    if (!name) return std::nullopt;
    scanner.skipWhiteSpace();
    if (!scanner.consume(':')) return std::nullopt;
    scanner.skipWhiteSpace();
    const size_t start = scanner.position();
    if (!scanner.value(1)) return std::nullopt;
    if (*name == key) return document.substr(start, scanner.position() - start);
    scanner.skipWhiteSpace();
    if (!scanner.consume(',')) return std::nullopt;
  }
}

}  // namespace tw::json
