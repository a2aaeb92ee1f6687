// The strict reader of documents from other Macs and services. Besides
// refusing without crashing, a member's exact bytes must read as the very
// value the whole document gave it, since those bytes are what get hashed and
// verified.

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_support.hpp"
#include "remote/protocol/remote_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tw;
  if (size > RemoteJSON::defaultMaximum) return 0;
  const std::string_view document = fuzz::textOf(data, size);
  const auto object = RemoteJSON::object(document);
  if (!object) return 0;
  for (const auto& [key, value] : *object) {
    RemoteJSON::boolean(*object, key);
    RemoteJSON::integer(document, key);
    if (size > RemoteJSON::memberMaximum) continue;
    const auto bytes = RemoteJSON::member(document, key);
    fuzz::require(bytes.hasValue(), "every member of an accepted document can be sliced out");
    fuzz::require(RemoteJSON::Value::parse(*bytes) == value, "a member's bytes read as the member's value");
  }
  return 0;
}
