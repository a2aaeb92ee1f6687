#include "platform/mac/apps/pasteboard.hpp"

#include "platform/sim/apps/sim_pasteboard.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform {
namespace {

Expected<sim::SimHome> thisMac() {
  auto mac = sim::SimHome::ofThisProcess();
  if (!mac) return Unexpected{std::string("this Mac has no pasteboard")};
  return *mac;
}

}  // namespace

Expected<void> Pasteboard::clear() {
  auto mac = thisMac();
  if (!mac) return Unexpected{mac.error()};
  return sim::clearPasteboard(*mac);
}

Expected<void> Pasteboard::putPlainText(std::string_view text) {
  auto mac = thisMac();
  if (!mac) return Unexpected{mac.error()};
  return sim::putPasteboardText(*mac, text);
}

Expected<std::string> Pasteboard::plainText() {
  auto mac = thisMac();
  if (!mac) return Unexpected{mac.error()};
  return sim::pasteboardText(*mac);
}

}  // namespace tw::platform
