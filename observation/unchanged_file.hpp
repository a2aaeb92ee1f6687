#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "base/json_coding.hpp"

namespace tw {

// Writes that leave a file alone when it already holds what would be written,
// so that its modification time, and whoever watches it, only see real
// changes. A missing or damaged file is simply rewritten, atomically.
struct UnchangedFile {
  // Writes `value` as compact JSON unless the file decodes to an equal value,
  // whatever its key order or spacing.
  template <class T>
    requires(!std::convertible_to<const T&, std::string_view>)
  static Expected<void> write(const T& value, const std::string& path) {
    if (const auto existing = readExisting(path)) {
      const auto decoded = json::decode<T>(*existing);
      if (decoded && *decoded == value) return {};
    }
    std::string bytes;
    try {
      bytes = json::encode(value);
    } catch (const json::EncodeError& e) {
      return Unexpected{std::string(e.what())};
    }
    return replace(path, bytes);
  }

  // Writes `bytes` unless the file holds exactly these bytes.
  static Expected<void> write(std::string_view bytes, const std::string& path);

 private:
  // The file's whole content, or none when it cannot be read.
  static std::optional<std::string> readExisting(const std::string& path);
  static Expected<void> replace(const std::string& path, std::string_view bytes);
};

}  // namespace tw
