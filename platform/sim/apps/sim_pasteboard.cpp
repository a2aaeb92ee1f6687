#include "platform/sim/apps/sim_pasteboard.hpp"

#include <filesystem>
#include <system_error>

#include "base/json_coding.hpp"
#include "platform/mac/apps/pasteboard.hpp"
#include "platform/runtime/files/atomic_write.hpp"
#include "platform/sim/state/state_file.hpp"

namespace tw::platform::sim {
namespace {

Expected<void> writePasteboard(const SimHome& home, json::Json document) {
  if (auto folder = home.checkFolder(); !folder) return Unexpected{folder.error()};
  document["schema"] = kStateSchema;
  return writeFileAtomically(home.path(kPasteboardFile), stateFileText(document), 0600);
}

}  // namespace

Expected<void> clearPasteboard(const SimHome& home) { return writePasteboard(home, json::Json::object()); }

Expected<void> putPasteboardText(const SimHome& home, std::string_view text) {
  json::Json document = json::Json::object();
  document["plainText"] = std::string(text);
  return writePasteboard(home, std::move(document));
}

Expected<std::string> pasteboardText(const SimHome& home) {
  const std::string path = home.path(kPasteboardFile);
  std::error_code missing;
  if (!std::filesystem::exists(path, missing)) return std::string();
  auto document = readStateFile(path);
  if (!document) return Unexpected{document.error()};
  const auto text = document->find("plainText");
  if (text == document->end()) return std::string();
  if (!text->is_string()) return Unexpected{std::string("pasteboard.json: plainText is not text")};
  return text->get<std::string>();
}

}  // namespace tw::platform::sim

namespace tw::platform {
namespace {

// The Mac whose pasteboard this process uses.
Expected<sim::SimHome> pasteboardMac() {
  auto mac = sim::SimHome::ofThisProcess();
  if (!mac) return Unexpected{std::string("this Mac has no pasteboard")};
  return *mac;
}

}  // namespace

Expected<void> Pasteboard::clear() {
  auto mac = pasteboardMac();
  if (!mac) return Unexpected{mac.error()};
  return sim::clearPasteboard(*mac);
}

Expected<void> Pasteboard::putPlainText(std::string_view text) {
  auto mac = pasteboardMac();
  if (!mac) return Unexpected{mac.error()};
  return sim::putPasteboardText(*mac, text);
}

Expected<std::string> Pasteboard::plainText() {
  auto mac = pasteboardMac();
  if (!mac) return Unexpected{mac.error()};
  return sim::pasteboardText(*mac);
}

}  // namespace tw::platform
