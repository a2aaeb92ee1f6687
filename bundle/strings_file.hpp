#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

// Reads a localization table in the ".strings" form: `"key" = "value";`
// entries with /* */ and // comments, quoted or bare words, and the escapes
// \n \t \r \a \b \f \v \" \' \\, octal \ooo and \Uhhhh (also \uhhhh). The
// bytes are UTF-8, or UTF-16 with a byte-order mark.
struct StringsFile {
  // The table, or absent when the text is not a well-formed table.
  static std::optional<std::map<std::string, std::string>> parse(std::string_view bytes);
};

}  // namespace tw
