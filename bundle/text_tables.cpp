#include "bundle/text_tables.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "bundle/app_bundle.hpp"
#include "bundle/strings_file.hpp"
#include "platform/mac/services/preferred_languages.hpp"

namespace tw {
namespace {

// Tables are small; anything larger is not one of ours.
constexpr uintmax_t kMaximumTableSize = 4 << 20;

std::map<std::string, std::string> readTable(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error) || std::filesystem::file_size(path, error) > kMaximumTableSize) {
    return {};
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return StringsFile::parse(bytes.str()).value_or(std::map<std::string, std::string>{});
}

// "ko_KR.UTF-8@euro" -> "ko_KR"; "C" and "POSIX" name no language.
std::string languageOfLocale(std::string locale) {
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale == "C" || locale == "POSIX") return {};
  return locale;
}

void addWithBase(std::vector<std::string>& out, const std::string& language) {
  if (language.empty()) return;
  std::string dashed = language;
  std::replace(dashed.begin(), dashed.end(), '_', '-');
  std::string underscored = language;
  std::replace(underscored.begin(), underscored.end(), '-', '_');
  for (const auto& candidate :
       {language, dashed, underscored, language.substr(0, language.find_first_of("_-"))}) {
    if (std::find(out.begin(), out.end(), candidate) == out.end()) out.push_back(candidate);
  }
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

const std::string& TextTables::lookup(Table table, const std::string& key) const {
  const auto& entries = table == Table::interface     ? interface
                        : table == Table::messages    ? messages
                        : table == Table::permissions ? permissions
                        : table == Table::macPower    ? macPower
                                                      : localizable;
  const auto it = entries.find(key);
  return it == entries.end() ? key : it->second;
}

TextTables TextTables::load(const std::filesystem::path& bundle, const std::vector<std::string>& languages) {
  const auto resources = bundle / "Contents" / "Resources";
  for (const auto& language : languages) {
    const auto folder = resources / (language + ".lproj");
    std::error_code error;
    if (language.empty() || language.find('/') != std::string::npos || !std::filesystem::is_directory(folder, error)) {
      continue;
    }
    return TextTables{readTable(folder / "Interface.strings"), readTable(folder / "Messages.strings"),
                      readTable(folder / "Permissions.strings"), readTable(folder / "MacPower.strings"),
                      readTable(folder / "Localizable.strings"), language};
  }
  return {};
}

std::vector<std::string> TextTables::preferredLanguages(const std::string& fallback) {
  return preferredLanguages(platform::PreferredLanguages::system().current(), fallback);
}

std::vector<std::string> TextTables::preferredLanguages(const std::optional<std::vector<std::string>>& macLanguages,
                                                        const std::string& fallback) {
  std::vector<std::string> out;
  if (macLanguages) {
    for (const auto& language : *macLanguages) addWithBase(out, language);
    addWithBase(out, fallback);
    return out;
  }
  std::string locale;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    locale = environment(name);
    if (!locale.empty()) break;
  }
  // As with gettext, LANGUAGE counts only when a locale other than "C" is set.
  if (!languageOfLocale(locale).empty()) {
    std::stringstream list(environment("LANGUAGE"));
    for (std::string item; std::getline(list, item, ':');) addWithBase(out, languageOfLocale(item));
  }
  addWithBase(out, languageOfLocale(locale));
  addWithBase(out, fallback);
  return out;
}

const TextTables& TextTables::main() {
  static const TextTables tables = [] {
    const auto& bundle = AppBundle::main();
    const auto region = bundle.text("CFBundleDevelopmentRegion").value_or("en");
    return load(bundle.url, preferredLanguages(region));
  }();
  return tables;
}

}  // namespace tw
