#include "app/shell/views/about_panel.hpp"

#include <optional>

#include "bundle/app_text.hpp"

namespace tw {
namespace {

// An entry of the dictionary that holds text; an empty text is none.
std::optional<std::string> infoText(const AppBundle& bundle, const char* key) {
  auto text = bundle.text(key);
  if (text && text->empty()) return std::nullopt;
  return text;
}

}  // namespace

AboutPanel AboutPanel::of(std::string name, const AppBundle& bundle, const TextTables& tables) {
  AboutPanel panel{std::move(name), {}, infoText(bundle, "NSHumanReadableCopyright").value_or("")};
  const auto version = infoText(bundle, "CFBundleShortVersionString");
  const auto build = infoText(bundle, "CFBundleVersion");
  if (version && build && *version != *build) {
    panel.version = AppText::format("Version %@ (%@)", {*version, *build}, tables);
  } else if (version || build) {
    panel.version = AppText::format("Version %@", {version ? *version : *build}, tables);
  }
  return panel;
}

}  // namespace tw
