#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "bundle/text_tables.hpp"

namespace tw {

// User-facing text in the user's language. Labels are looked up by their
// English key in "Interface", messages by their Korean text in "Messages";
// composed messages are cleaned line by line into pieces the table knows. A
// key without a translation comes back as it is. Every function may be called
// from any thread; `tables` defaults to the main bundle's.
struct AppText {
  // One argument of a template: `%@` takes a text, `%u` an unsigned number,
  // `%d` a signed one (a negative return code prints with its sign), `%.1f`
  // a double.
  using Argument = std::variant<std::string, uint32_t, int64_t, double>;

  static std::string string(const std::string& key, const TextTables& tables = TextTables::main());
  static std::string format(const std::string& key, const std::vector<Argument>& arguments,
                            const TextTables& tables = TextTables::main());
  static std::string messageFormat(const std::string& key, const std::vector<Argument>& arguments,
                                   const TextTables& tables = TextTables::main());
  static std::string message(const std::string& key, const TextTables& tables = TextTables::main());
  // A key of the default table "Localizable", formatted like `format`.
  static std::string localized(const std::string& key, const std::vector<Argument>& arguments,
                               const TextTables& tables = TextTables::main());
  static std::string displayName(const std::string& name, bool compact, const TextTables& tables = TextTables::main());
  static std::string macName(const std::string& name, const TextTables& tables = TextTables::main());

  // Fills `%@`, `%u` (also `%d`, `%i`, with `l`/`ll`), `%.Nf` (a double with
  // N decimals and the decimal separator of the user's locale, no grouping),
  // their positional forms `%N$@` and `%%` from `arguments`. Table text never reaches printf: a
  // placeholder without an argument, or one we do not know, stays as written.
  static std::string formatted(const std::string& text, const std::vector<Argument>& arguments);
};

}  // namespace tw
