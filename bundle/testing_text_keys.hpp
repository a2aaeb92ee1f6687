#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bundle/strings_file.hpp"
#include "bundle/text_tables.hpp"

namespace tw::testing {

// Finds the table keys that the sources name at their lookup calls, so that a
// text without its translation fails a test instead of showing its English
// key to a person reading Korean.
//
// A lookup form is the text that opens a call ("AppText::string(") or an index
// ("labels[") and the table it reads. Every string literal of its first
// argument is a key (both sides of a conditional among them); an argument that
// is only a constant's name is the literal that name is set to, in the same
// file or anywhere else. An argument computed at run time names no key.
struct TextLookupForm {
  std::string_view opening;
  TextTables::Table table;
};

struct TextKeyUse {
  TextTables::Table table;
  std::string key;
  std::string file;

  friend bool operator==(const TextKeyUse&, const TextKeyUse&) = default;
};

struct TextSource {
  std::string file;
  std::string text;
};

// Every lookup the application makes with a key written in its sources.
inline constexpr TextLookupForm kTextLookupForms[] = {
    {"AppText::string(", TextTables::Table::interface},
    {"AppText::format(", TextTables::Table::interface},
    {"sceneLabel(", TextTables::Table::interface},
    {"AppText::message(", TextTables::Table::messages},
    {"AppText::messageFormat(", TextTables::Table::messages},
    {"localMCPSetupText(", TextTables::Table::messages},
    {"AppText::localized(", TextTables::Table::localizable},
    {"PermissionText::string(", TextTables::Table::permissions},
    {"MacPowerText::string(", TextTables::Table::macPower},
    {"shortcutsSheetText(", TextTables::Table::macPower},
    {"filledPowerText(", TextTables::Table::macPower},
    // Views that take their labels through a support object or a map of
    // labels looked up in "Interface" by the C++ side.
    {"support.text(", TextTables::Table::interface},
    {"support.permissionText(", TextTables::Table::permissions},
    {"labels[", TextTables::Table::interface},
};

inline const char* tableName(TextTables::Table table) {
  switch (table) {
    case TextTables::Table::interface:
      return "Interface";
    case TextTables::Table::messages:
      return "Messages";
    case TextTables::Table::permissions:
      return "Permissions";
    case TextTables::Table::macPower:
      return "MacPower";
    case TextTables::Table::localizable:
      return "Localizable";
  }
  return "";
}

namespace text_keys_detail {

inline bool isIdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

inline void appendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The literal that starts at `at` (its opening quote), decoded; `at` ends
// after its closing quote.
inline std::string readLiteral(std::string_view text, size_t& at) {
  const char quote = text[at++];
  std::string out;
  while (at < text.size() && text[at] != quote) {
    char c = text[at++];
    if (c != '\\' || at >= text.size()) {
      out += c;
      continue;
    }
    c = text[at++];
    if (c == 'n') {
      out += '\n';
    } else if (c == 't') {
      out += '\t';
    } else if (c == 'u' && at + 4 <= text.size()) {
      appendUtf8(out, static_cast<uint32_t>(std::stoul(std::string(text.substr(at, 4)), nullptr, 16)));
      at += 4;
    } else {
      out += c;
    }
  }
  ++at;
  return out;
}

// The first argument of the call or index whose opening character is just
// before `at`: its string literals (adjacent ones joined) and its text.
struct Argument {
  std::vector<std::string> literals;
  std::string text;
};

inline Argument readArgument(std::string_view source, size_t at) {
  Argument argument;
  int depth = 0;
  bool lastWasLiteral = false;
  while (at < source.size()) {
    const char c = source[at];
    if (c == '"' || (c == '\'' && at > 0 && !isIdentifierChar(source[at - 1]))) {
      std::string literal = readLiteral(source, at);
      if (lastWasLiteral) {
        argument.literals.back() += literal;
      } else {
        argument.literals.push_back(std::move(literal));
      }
      argument.text += "\"\"";
      lastWasLiteral = true;
      continue;
    }
    if (!std::isspace(static_cast<unsigned char>(c))) lastWasLiteral = false;
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}') {
      if (depth == 0) break;
      --depth;
    }
    if (c == ',' && depth == 0) break;
    argument.text += c;
    ++at;
  }
  return argument;
}

inline std::string trimmed(std::string_view text) {
  const auto begin = text.find_first_not_of(" \t\n");
  if (begin == std::string_view::npos) return {};
  return std::string(text.substr(begin, text.find_last_not_of(" \t\n") - begin + 1));
}

// "kTitle": the way constants are named here.
inline bool isConstantName(const std::string& name) {
  return name.size() > 1 && name[0] == 'k' && std::isupper(static_cast<unsigned char>(name[1]));
}

// The names an argument without literals can stand for: the whole argument
// when it is a name ("fieldKey", "DisplayTile::tooltip"), else each constant
// among its parts ("lock ? kLockPrompt : kOneChangePrompt").
inline std::vector<std::string> constantNames(const std::string& argument) {
  const auto isName = [](std::string_view text) {
    if (text.empty() || std::isdigit(static_cast<unsigned char>(text[0]))) return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return isIdentifierChar(c) || c == ':'; });
  };
  if (isName(argument)) return {argument};
  std::vector<std::string> names;
  for (size_t at = 0; at < argument.size();) {
    if (!isIdentifierChar(argument[at]) || (at > 0 && isIdentifierChar(argument[at - 1]))) {
      ++at;
      continue;
    }
    size_t end = at;
    while (end < argument.size() && isIdentifierChar(argument[end])) ++end;
    const std::string word = argument.substr(at, end - at);
    if (isConstantName(word)) names.push_back(word);
    at = end;
  }
  return names;
}

// The literals of the braced list a range-for binds `name` to
// ("for (const char* key : {\"Update\", \"Close\"})"), in `source`.
inline std::vector<std::string> loopValues(std::string_view source, const std::string& name) {
  std::vector<std::string> values;
  for (size_t at = source.find("for ("); at != std::string_view::npos; at = source.find("for (", at + 1)) {
    const auto colon = source.find(':', at);
    const auto open = source.find('{', at);
    if (colon == std::string_view::npos || open == std::string_view::npos || open < colon) continue;
    const std::string head = trimmed(source.substr(at + 5, colon - at - 5));
    const auto last = head.find_last_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_");
    if (head.substr(last == std::string::npos ? 0 : last + 1) != name) continue;
    if (!trimmed(source.substr(colon + 1, open - colon - 1)).empty()) continue;
    for (size_t c = open + 1; c < source.size() && source[c] != '}';) {
      if (source[c] == '"') {
        values.push_back(readLiteral(source, c));
      } else {
        ++c;
      }
    }
  }
  return values;
}

// The names of the functions an argument calls ("titleKey" in
// "std::string(titleKey(state))"); the standard library's are left out.
inline std::vector<std::string> calledNames(const std::string& argument) {
  std::vector<std::string> names;
  for (size_t at = 0; at < argument.size(); ++at) {
    if (argument[at] != '(') continue;
    size_t begin = at;
    while (begin > 0 && isIdentifierChar(argument[begin - 1])) --begin;
    if (begin == at || (begin >= 2 && argument.substr(begin - 2, 2) == "::" && argument.compare(0, 5, "std::") == 0)) {
      continue;
    }
    const std::string name = argument.substr(begin, at - begin);
    if (name != "string" && name != "QString" && name != "fromStdString" && name != "fromUtf8") names.push_back(name);
  }
  return names;
}

// The literals the function `name` defined in `source` returns
// ("return \"Off\";", "case x: return a ? \"On\" : \"Off\";").
inline std::vector<std::string> returnedLiterals(std::string_view source, const std::string& name) {
  std::vector<std::string> values;
  for (size_t at = source.find(name + "("); at != std::string_view::npos; at = source.find(name + "(", at + 1)) {
    if (at > 0 && isIdentifierChar(source[at - 1])) continue;
    // The parameter list, then the body: a definition, not a call.
    size_t close = at + name.size();
    for (int depth = 0; close < source.size(); ++close) {
      if (source[close] == '(') ++depth;
      if (source[close] == ')' && --depth == 0) break;
    }
    size_t open = source.find_first_of("{;=,)", close + 1);
    if (open == std::string_view::npos || source[open] != '{') continue;
    const auto between = trimmed(source.substr(close + 1, open - close - 1));
    if (!between.empty() && between != "const" && between != "noexcept" && !between.starts_with("->")) continue;
    size_t end = open + 1;
    for (int depth = 1; end < source.size() && depth > 0; ++end) {
      if (source[end] == '"') {
        (void)readLiteral(source, end);
        --end;
        continue;
      }
      if (source[end] == '{') ++depth;
      if (source[end] == '}') --depth;
    }
    const std::string_view body = source.substr(open, end - open);
    for (size_t ret = body.find("return"); ret != std::string_view::npos; ret = body.find("return", ret + 6)) {
      if ((ret > 0 && isIdentifierChar(body[ret - 1])) || isIdentifierChar(body[ret + 6])) continue;
      for (size_t c = ret + 6; c < body.size() && body[c] != ';';) {
        if (body[c] == '"') {
          if (auto value = readLiteral(body, c); !value.empty()) values.push_back(std::move(value));
        } else {
          ++c;
        }
      }
    }
  }
  return values;
}

// The literal a constant `name` is set to in `source` ("name = \"…\"",
// "name[] = \"…\""), if it is.
inline std::optional<std::string> constantValue(std::string_view source, const std::string& name) {
  for (size_t at = source.find(name); at != std::string_view::npos; at = source.find(name, at + 1)) {
    if (at > 0 && isIdentifierChar(source[at - 1])) continue;
    size_t after = at + name.size();
    if (after < source.size() && isIdentifierChar(source[after])) continue;
    if (source.substr(after, 2) == "[]") after += 2;
    while (after < source.size() && std::isspace(static_cast<unsigned char>(source[after]))) ++after;
    if (after >= source.size() || source[after] != '=' || source.substr(after, 2) == "==") continue;
    ++after;
    while (after < source.size() && std::isspace(static_cast<unsigned char>(source[after]))) ++after;
    if (after < source.size() && source[after] == '"') {
      auto argument = readArgument(source, after);
      if (!argument.literals.empty()) return argument.literals.front();
    }
  }
  return std::nullopt;
}

// The literal `name` is set to: in the file or its header; a constant
// ("kTitle", "DisplayTile::tooltip"), whose name is distinct enough, also in
// any other file.
inline std::optional<std::string> resolveConstant(std::span<const TextSource> sources, const TextSource& source,
                                                  const std::string& name) {
  const auto colon = name.rfind(':');
  const std::string member = colon == std::string::npos ? name : name.substr(colon + 1);
  const bool constant = colon != std::string::npos || isConstantName(member);
  const auto stem = [](const std::string& file) { return file.substr(0, file.find_last_of('.')); };
  if (auto value = constantValue(source.text, member)) return value;
  for (const auto& other : sources) {
    if (&other == &source || (!constant && stem(other.file) != stem(source.file))) continue;
    if (auto value = constantValue(other.text, member)) return value;
  }
  return std::nullopt;
}

}  // namespace text_keys_detail

// The keys that `sources` name at the lookup forms. A key is reported once per
// table and file.
inline std::vector<TextKeyUse> scanTextKeys(std::span<const TextSource> sources,
                                            std::span<const TextLookupForm> forms = kTextLookupForms) {
  using namespace text_keys_detail;
  std::vector<TextKeyUse> uses;
  const auto add = [&](TextTables::Table table, std::string key, const std::string& file) {
    // A text of blanks alone ("", "\n\n" between two lookups) names no key.
    if (trimmed(key).empty()) return;
    TextKeyUse use{table, std::move(key), file};
    if (std::find(uses.begin(), uses.end(), use) == uses.end()) uses.push_back(std::move(use));
  };
  for (const auto& source : sources) {
    const std::string_view text = source.text;
    for (const auto& form : forms) {
      for (size_t at = text.find(form.opening); at != std::string_view::npos; at = text.find(form.opening, at + 1)) {
        if (at > 0 && isIdentifierChar(text[at - 1])) continue;
        const auto argument = readArgument(text, at + form.opening.size());
        for (const auto& literal : argument.literals) add(form.table, literal, source.file);
        if (!argument.literals.empty()) continue;
        const std::string called = trimmed(argument.text);
        for (const auto& name : constantNames(called)) {
          if (auto value = resolveConstant(sources, source, name)) {
            add(form.table, std::move(*value), source.file);
          } else {
            for (auto& value : loopValues(text, name)) add(form.table, std::move(value), source.file);
          }
        }
        for (const auto& name : calledNames(called)) {
          for (auto& value : returnedLiterals(text, name)) add(form.table, std::move(value), source.file);
        }
      }
    }
  }
  return uses;
}

// ---- Texts written in Korean ----
// A message is written in Korean where it is made and is often chosen at run
// time (an error's text, a status line) long before a view hands it to
// "Messages"; so every Korean text the sources write counts as a key of that
// table, whatever call it later reaches.

inline bool hasHangul(std::string_view text) {
  // Precomposed Hangul syllables, U+AC00 to U+D7A3, start with EA to ED.
  for (size_t at = 0; at + 2 < text.size(); ++at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead >= 0xEA && lead <= 0xED) return true;
  }
  return false;
}

namespace text_keys_detail {

// The string literals of `source` outside comments, adjacent ones joined.
// Raw literals hold patterns and documents, never a text for a person, and
// are passed over; in C++ a single quote opens a character (or separates
// digits), in QML a string.
inline std::vector<std::string> stringLiterals(std::string_view source, bool qml) {
  std::vector<std::string> literals;
  bool joinable = false;
  for (size_t at = 0; at < source.size();) {
    const char c = source[at];
    if (source.substr(at, 2) == "//") {
      at = source.find('\n', at);
      if (at == std::string_view::npos) break;
      continue;
    }
    if (source.substr(at, 2) == "/*") {
      at = source.find("*/", at + 2);
      if (at == std::string_view::npos) break;
      at += 2;
      continue;
    }
    if (c == 'R' && source.substr(at + 1, 1) == "\"" && (at == 0 || !isIdentifierChar(source[at - 1]) ||
                                                        source[at - 1] == '8' || source[at - 1] == 'u' ||
                                                        source[at - 1] == 'U' || source[at - 1] == 'L')) {
      const auto open = source.find('(', at);
      if (open == std::string_view::npos) break;
      const std::string end = ")" + std::string(source.substr(at + 2, open - at - 2)) + "\"";
      const auto close = source.find(end, open);
      if (close == std::string_view::npos) break;
      at = close + end.size();
      joinable = false;
      continue;
    }
    if (c == '"' || (c == '\'' && qml)) {
      std::string literal = readLiteral(source, at);
      if (joinable) {
        literals.back() += literal;
      } else {
        literals.push_back(std::move(literal));
      }
      joinable = true;
      continue;
    }
    if (c == '\'' && (at == 0 || !isIdentifierChar(source[at - 1]))) {
      (void)readLiteral(source, at);
    } else {
      ++at;
    }
    if (!std::isspace(static_cast<unsigned char>(c))) joinable = false;
  }
  return literals;
}

inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t start = 0;;) {
    const auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return lines;
    start = end + 1;
  }
}

// The fixed pieces of a template, between its placeholders ("%@", "%1$@",
// "%d", "%ld", "%u"), trimmed.
inline std::vector<std::string> templatePieces(const std::string& key) {
  static const std::regex placeholder(R"(%(\d+\$)?l{0,2}[@dui])");
  std::vector<std::string> pieces;
  for (std::sregex_token_iterator it(key.begin(), key.end(), placeholder, -1), end; it != end; ++it) {
    const auto piece = trimmed(it->str());
    if (!piece.empty()) pieces.push_back(piece);
  }
  return pieces;
}

}  // namespace text_keys_detail

// Every Korean text that `sources` write, as a use of "Messages"; a text is
// reported once per file.
inline std::vector<TextKeyUse> scanKoreanTexts(std::span<const TextSource> sources) {
  std::vector<TextKeyUse> uses;
  for (const auto& source : sources) {
    for (auto& literal : text_keys_detail::stringLiterals(source.text, source.file.ends_with(".qml"))) {
      if (!hasHangul(literal)) continue;
      TextKeyUse use{TextTables::Table::messages, std::move(literal), source.file};
      if (std::find(uses.begin(), uses.end(), use) == uses.end()) uses.push_back(std::move(use));
    }
  }
  return uses;
}

// The Korean texts among `uses` that would still read Korean in English.
// AppText::message looks a text up whole and then line by line, so each of
// its lines needs an entry of its own. A line that a composition puts
// together with other parts (a Mac's name, a code, a nested message) is
// one of the fixed pieces of a template that the sources write and the
// English table translates. Which table a text chosen at run time reaches
// is not known here: an entry in any of them counts.
inline std::vector<std::string> untranslatedKoreanTexts(std::span<const TextKeyUse> uses,
                                                        const TextTables& english) {
  using namespace text_keys_detail;
  std::map<std::string, std::string> entries;
  for (const auto* table : {&english.messages, &english.interface, &english.permissions, &english.macPower,
                            &english.localizable}) {
    entries.insert(table->begin(), table->end());
  }
  std::set<std::string> pieces;
  for (const auto& use : uses) {
    if (use.key.find('%') == std::string::npos || !entries.contains(use.key)) continue;
    for (auto& piece : templatePieces(use.key)) pieces.insert(std::move(piece));
  }
  std::vector<std::string> missing;
  for (const auto& use : uses) {
    if (entries.contains(use.key)) continue;
    for (const auto& line : linesOf(use.key)) {
      const std::string bare = trimmed(line);
      if (!hasHangul(line) || entries.contains(line) || entries.contains(bare) || pieces.contains(bare)) continue;
      missing.push_back("en Messages \"" + line + "\" (" + use.file + ")");
    }
  }
  return missing;
}

// What a person reading either language would miss: every use whose key has
// no entry in the English tables, or none in the Korean ones. A key written
// in Korean is its own Korean text and needs only its English entry.
inline std::vector<std::string> missingTranslations(std::span<const TextKeyUse> uses, const TextTables& english,
                                                    const TextTables& korean) {
  const auto has = [](const TextTables& tables, TextTables::Table table, const std::string& key) {
    const auto& entries = table == TextTables::Table::interface     ? tables.interface
                          : table == TextTables::Table::messages    ? tables.messages
                          : table == TextTables::Table::permissions ? tables.permissions
                          : table == TextTables::Table::macPower    ? tables.macPower
                                                                    : tables.localizable;
    return entries.contains(key);
  };
  std::vector<std::string> missing;
  for (const auto& use : uses) {
    const std::string where = std::string(tableName(use.table)) + " \"" + use.key + "\" (" + use.file + ")";
    if (!has(english, use.table, use.key)) missing.push_back("en " + where);
    if (!hasHangul(use.key) && !has(korean, use.table, use.key)) missing.push_back("ko " + where);
  }
  return missing;
}

// The application's sources below `root`: the C++ and QML files of every
// folder whose code its programs run, without the tests and their fixtures,
// whose keys are made up. The simulated Mac's texts are the system's own and
// the lab's experiments are refused by the installed programs.
inline std::vector<TextSource> applicationSources(const std::filesystem::path& root) {
  std::vector<TextSource> sources;
  for (const char* folder : {"base", "bundle", "model", "diagnostics", "geometry", "contracts", "desk", "observation",
                             "rpc", "connection_menu", "links", "remote", "intents", "update", "helper", "tools",
                             "controller", "monitors", "routing", "dispatcher", "remote_modes", "app"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / folder)) {
      const auto name = entry.path().filename().string();
      const auto extension = entry.path().extension();
      if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp" && extension != ".qml")) continue;
      if (name.ends_with("_test.cpp") || name.starts_with("testing_")) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      sources.push_back({entry.path().lexically_relative(root).string(),
                         std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())});
    }
  }
  std::sort(sources.begin(), sources.end(), [](const auto& a, const auto& b) { return a.file < b.file; });
  return sources;
}

}  // namespace tw::testing
