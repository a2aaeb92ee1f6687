#include "bundle/app_bundle.hpp"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include <plist/plist.h>

namespace tw {
namespace {

struct PlistDeleter {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistDeleter>;

std::optional<std::string> readSmallFile(const std::filesystem::path& path, uintmax_t limit) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  const auto size = std::filesystem::file_size(path, error);
  if (error || size > limit) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::string bytes(static_cast<size_t>(size), '\0');
  if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return std::nullopt;
  return bytes;
}

// The library aborts the process when asked for the text of a key that holds
// a NUL character, which a binary dictionary can carry (an ASCII NUL byte or
// a UTF-16 U+0000). Its XML form writes a key whole, so the NUL shows there.
bool keyHoldsNul(plist_t keyNode) {
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(keyNode, &xml, &length);
  const bool nul = xml == nullptr || std::memchr(xml, '\0', length) != nullptr;
  plist_to_xml_free(xml);
  return nul;
}

std::map<std::string, AppBundle::InfoValue> entriesOf(plist_t dictionary) {
  std::map<std::string, AppBundle::InfoValue> entries;
  plist_dict_iter iterator = nullptr;
  plist_dict_new_iter(dictionary, &iterator);
  for (;;) {
    plist_t value = nullptr;
    plist_dict_next_item(dictionary, iterator, nullptr, &value);
    if (!value) break;
    // No text can name an entry whose key holds a NUL: it is left out.
    const plist_t keyNode = plist_dict_item_get_key(value);
    if (keyNode == nullptr || keyHoldsNul(keyNode)) continue;
    char* key = nullptr;
    plist_get_key_val(keyNode, &key);
    if (key == nullptr) continue;
    if (plist_get_node_type(value) == PLIST_BOOLEAN) {
      uint8_t flag = 0;
      plist_get_bool_val(value, &flag);
      entries[key] = flag != 0;
    } else if (plist_get_node_type(value) == PLIST_STRING) {
      uint64_t length = 0;
      const char* text = plist_get_string_ptr(value, &length);
      entries[key] = std::string(text ? text : "", static_cast<size_t>(length));
    } else if (plist_get_node_type(value) == PLIST_UINT) {
      // The library keeps every integer in 64 unsigned bits; a negative one
      // comes back as its two's complement.
      uint64_t number = 0;
      plist_get_uint_val(value, &number);
      entries[key] = static_cast<int64_t>(number);
    }
    std::free(key);
  }
  std::free(iterator);
  return entries;
}

std::filesystem::path mainBundleURL() {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  const auto folder = executable.parent_path();
  const auto contents = folder.parent_path();
  const auto bundle = contents.parent_path();
  if (folder.filename() == "MacOS" && contents.filename() == "Contents" && bundle.extension() == ".app") return bundle;
  return folder;
}

}  // namespace

AppBundle AppBundle::at(const std::filesystem::path& url, bool* loaded) {
  AppBundle bundle{url, {}};
  if (loaded) *loaded = false;
  const auto bytes = readSmallFile(url / "Contents" / "Info.plist", kMaximumInfoSize);
  if (!bytes || bytes->empty()) return bundle;
  plist_t raw = nullptr;
  plist_from_memory(bytes->data(), static_cast<uint32_t>(bytes->size()), &raw);
  const PlistPtr root(raw);
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return bundle;
  bundle.info = entriesOf(root.get());
  if (loaded) *loaded = true;
  return bundle;
}

const AppBundle& AppBundle::main() {
  static const AppBundle bundle = at(mainBundleURL());
  return bundle;
}

std::optional<std::string> AppBundle::text(const std::string& key) const {
  const auto it = info.find(key);
  if (it == info.end()) return std::nullopt;
  if (const auto* value = std::get_if<std::string>(&it->second)) return *value;
  return std::nullopt;
}

bool AppBundle::flag(const std::string& key) const {
  const auto it = info.find(key);
  if (it == info.end()) return false;
  const auto* value = std::get_if<bool>(&it->second);
  return value && *value;
}

std::optional<int64_t> AppBundle::integer(const std::string& key) const {
  const auto it = info.find(key);
  if (it == info.end()) return std::nullopt;
  if (const auto* value = std::get_if<int64_t>(&it->second)) return *value;
  return std::nullopt;
}

}  // namespace tw
