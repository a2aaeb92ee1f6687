#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tw {

// The localization tables of one language: "Interface" (labels keyed by
// English text), "Messages" (messages keyed by their Korean text),
// "Permissions" (the permission feature's texts, keyed by English text),
// "MacPower" (the Mac settings page's labels, keyed by English text) and
// "Localizable" (the default table: texts without a table of their own, such
// as unit lines, keyed by their English form).
struct TextTables {
  enum class Table { interface, messages, permissions, macPower, localizable };

  std::map<std::string, std::string> interface;
  std::map<std::string, std::string> messages;
  std::map<std::string, std::string> permissions;
  std::map<std::string, std::string> macPower;
  std::map<std::string, std::string> localizable;
  // The language whose folder the tables came from ("ko", "en_US"); empty
  // when none was loaded. Formatters that write units of their own follow it,
  // so that a phrase never mixes two languages.
  std::string language;

  // The translation of `key`, or the key itself when the table has none.
  const std::string& lookup(Table table, const std::string& key) const;

  // The tables of the first of `languages` that the bundle offers as
  // "Contents/Resources/<language>.lproj/{Interface,Messages,Permissions,MacPower,Localizable}.strings",
  // with that language; empty when it offers none of them. A malformed table
  // reads as empty.
  static TextTables load(const std::filesystem::path& bundle, const std::vector<std::string>& languages);

  // The languages the user asked for, most wanted first, each followed by its
  // other spelling ("ko-KR", "ko_KR") and its base language; then `fallback`.
  // On a Mac they are its preferred languages; off one, the locale variables
  // (LANGUAGE, then LC_ALL, LC_MESSAGES or LANG) stand in for them.
  static std::vector<std::string> preferredLanguages(const std::string& fallback);
  static std::vector<std::string> preferredLanguages(const std::optional<std::vector<std::string>>& macLanguages,
                                                     const std::string& fallback);

  // The tables of the main bundle in the user's language, loaded once.
  static const TextTables& main();
};

}  // namespace tw
