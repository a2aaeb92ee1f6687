#include "tools/stager/archive_path.hpp"

#include <QByteArrayView>
#include <QChar>
#include <QList>
#include <QString>

#include <cstdio>

namespace tw {
namespace {

constexpr size_t kMaximumPathBytes = 4096;
constexpr size_t kMaximumSeparators = 255;

bool validUtf8(std::string_view bytes) {
  return QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())).isValidUtf8();
}

QList<uint> codePoints(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())).toUcs4();
}

Unexpected<std::string> unsafe(std::string_view path) {
  return Unexpected("unsafe archive path: " + quoteArchivePath(path));
}

// Device names that Windows resolves in every folder, whatever follows the
// first ".": a name like "con.txt" or "LPT¹" opens a device there. Every
// component of every entry passes here, so the usual ASCII stem is upper-cased
// in place, with no allocation and no detour through Qt.
bool reservedDeviceName(std::string_view component) {
  const std::string_view stem = component.substr(0, component.find('.'));
  if (stem.size() < 3 || stem.size() > 7 * 4) return false;  // 3 to 7 characters of at most 4 bytes each
  constexpr size_t kLongestWord = 7;
  char32_t upper[kLongestWord];
  size_t length = 0;
  if (foldsByLowering(stem)) {
    if (stem.size() > kLongestWord) return false;
    for (const char c : stem) upper[length++] = char32_t(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  } else {
    for (const uint point : QString::fromUtf8(stem.data(), static_cast<qsizetype>(stem.size())).toUpper().toUcs4()) {
      if (length == kLongestWord) return false;
      upper[length++] = char32_t(point);
    }
  }
  const std::u32string_view word(upper, length);
  for (const std::u32string_view reserved : {U"CON", U"PRN", U"AUX", U"NUL", U"CONIN$", U"CONOUT$"})
    if (word == reserved) return true;
  // "COM" and "LPT" with one digit, superscript digits included: four characters.
  if (length != 4) return false;
  const char32_t last = word[3];
  const bool numbered = (last >= '1' && last <= '9') || last == 0xB9 || last == 0xB2 || last == 0xB3;
  const std::u32string_view port = word.substr(0, 3);
  return numbered && (port == U"COM" || port == U"LPT");
}

}  // namespace

Expected<void> validArchivePath(std::string_view path, bool dotsAllowed) {
  if (path.empty() || path.size() > kMaximumPathBytes || path.front() == '/') return unsafe(path);
  size_t separators = 0;
  for (const char c : path) {
    if (c == '/') ++separators;
    if (c == '\\' || c == ':' || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*' || c == '\0')
      return unsafe(path);
  }
  if (separators > kMaximumSeparators || !validUtf8(path)) return unsafe(path);

  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string_view component = path.substr(start, end - start);
    start = end + 1;
    if (dotsAllowed && (component == "." || component == "..")) continue;
    if (component.empty() || component == "." || component == ".." || component.back() == '.' ||
        component.back() == ' ')
      return unsafe(path);
    for (const char c : component)
      if (static_cast<unsigned char>(c) < 32 || c == 127)
        return Unexpected("control character in archive path: " + quoteArchivePath(path));
    if (reservedDeviceName(component))
      return Unexpected("Windows reserved archive name: " + quoteArchivePath(path));
  }
  return {};
}

std::string quoteArchivePath(std::string_view path) {
  std::string out = "\"";
  const auto escapeByte = [&](unsigned char byte) {
    char hex[5];
    std::snprintf(hex, sizeof hex, "\\x%02x", byte);
    out += hex;
  };
  size_t i = 0;
  while (i < path.size()) {
    const auto byte = static_cast<unsigned char>(path[i]);
    if (byte < 0x80) {
      if (byte == '"' || byte == '\\') {
        out += '\\';
        out += char(byte);
      } else if (byte < 0x20 || byte == 0x7f) {
        escapeByte(byte);
      } else {
        out += char(byte);
      }
      ++i;
      continue;
    }
    // A multi-byte character stays as it is when it is valid and printable;
    // otherwise its bytes are escaped one by one.
    const size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    const std::string_view sequence = path.substr(i, length);
    const bool printable = length > 1 && sequence.size() == length && validUtf8(sequence) &&
                           QChar::isPrint(char32_t(codePoints(sequence).value(0)));
    if (printable) {
      out += sequence;
      i += length;
    } else {
      escapeByte(byte);
      ++i;
    }
  }
  out += '"';
  return out;
}

bool foldsByLowering(std::string_view name) {
  for (const char c : name)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

std::string foldArchiveName(std::string_view name) {
  // Letters of ASCII fold to their small forms, and to nothing else.
  if (foldsByLowering(name)) {
    std::string folded(name);
    for (char& c : folded) c = lowerArchiveByte(c);
    return folded;
  }
  std::u32string folded;
  for (const uint point : codePoints(name)) folded += QChar::toCaseFolded(char32_t(point));
  return QString::fromUcs4(folded.data(), static_cast<qsizetype>(folded.size())).toStdString();
}

}  // namespace tw
