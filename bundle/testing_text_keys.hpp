#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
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
        for (const auto& name : constantNames(trimmed(argument.text))) {
          if (auto value = resolveConstant(sources, source, name)) add(form.table, std::move(*value), source.file);
        }
      }
    }
  }
  return uses;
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
  const auto isKorean = [](const std::string& key) {
    // Any precomposed Hangul syllable: U+AC00 to U+D7A3 start with EA to ED.
    for (size_t at = 0; at + 2 < key.size(); ++at) {
      const auto lead = static_cast<unsigned char>(key[at]);
      if (lead >= 0xEA && lead <= 0xED) return true;
    }
    return false;
  };
  std::vector<std::string> missing;
  for (const auto& use : uses) {
    const std::string where = std::string(tableName(use.table)) + " \"" + use.key + "\" (" + use.file + ")";
    if (!has(english, use.table, use.key)) missing.push_back("en " + where);
    if (!isKorean(use.key) && !has(korean, use.table, use.key)) missing.push_back("ko " + where);
  }
  return missing;
}

// The application's sources below `root`: its C++ and QML files, without the
// tests and their fixtures, whose keys are made up.
inline std::vector<TextSource> applicationSources(const std::filesystem::path& root) {
  std::vector<TextSource> sources;
  for (const char* folder : {"app", "bundle", "connection_menu", "contracts", "controller", "monitors"}) {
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
