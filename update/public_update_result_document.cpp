#include "update/public_update_result_document.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "remote/protocol/remote_json.hpp"

namespace tw {

namespace {

constexpr std::array<std::string_view, 3> kResultKeys = {"schema", "build", "success"};

}  // namespace

std::string PublicUpdateResultDocument::write(int64_t build, bool success) {
  nlohmann::ordered_json document;
  document["schema"] = 1;
  document["build"] = build;
  document["success"] = success;
  return document.dump();
}

std::optional<bool> PublicUpdateResultDocument::success(std::string_view bytes) {
  const auto object = RemoteJSON::object(bytes, kResultKeys, maximum);
  if (!object) return std::nullopt;
  if (RemoteJSON::integer(bytes, "schema") != int64_t{1}) return std::nullopt;
  return RemoteJSON::boolean(*object, "success");
}

}  // namespace tw
