#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>

namespace tw {

// An application bundle on disk: its folder and the boolean, text and integer
// entries of its information dictionary ("Contents/Info.plist"). Entries of
// any other kind are not kept, so a key of the wrong kind reads as missing.
struct AppBundle {
  using InfoValue = std::variant<bool, std::string, int64_t>;

  std::filesystem::path url;
  std::map<std::string, InfoValue> info;

  // The information dictionary is limited to this size; a larger one, an
  // unreadable one or one that is not a dictionary reads as empty.
  static constexpr uintmax_t kMaximumInfoSize = 262144;

  // The bundle at `url`, with whatever its dictionary holds; `loaded` tells
  // whether a dictionary was read at all.
  static AppBundle at(const std::filesystem::path& url, bool* loaded = nullptr);

  // The bundle of the running executable, read once: "X.app" for an
  // executable at "X.app/Contents/MacOS/<name>", else the executable's own
  // folder (a bare tool such as the helper has no dictionary of its own).
  static const AppBundle& main();

  std::optional<std::string> text(const std::string& key) const;
  // True only for a boolean entry that is true.
  bool flag(const std::string& key) const;
  // An integer entry; a text such as "1" or a boolean is not one.
  std::optional<int64_t> integer(const std::string& key) const;
  std::optional<std::string> identifier() const { return text("CFBundleIdentifier"); }

  friend bool operator==(const AppBundle&, const AppBundle&) = default;
};

}  // namespace tw
