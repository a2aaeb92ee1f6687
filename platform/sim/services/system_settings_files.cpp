#include "platform/sim/services/system_settings_files.hpp"

#include <filesystem>

#include "platform/mac/services/property_list.hpp"
#include "platform/mac/services/tool.hpp"
#include "platform/runtime/files/atomic_write.hpp"
#include "platform/runtime/files/private_directory.hpp"
#include "platform/sim/state/transaction.hpp"

namespace tw::platform::sim {

Expected<void> writeSystemFile(const SimHome& home, std::string_view macFile, const std::string& bytes) {
  auto path = macPath(macFile, home.home());
  if (!path) return Unexpected{path.error()};
  // Every folder of the Mac's state is the owner's alone.
  std::filesystem::path folder = home.stateFolder();
  for (const auto& part : std::filesystem::path(*path).parent_path().lexically_relative(folder)) {
    folder /= part;
    if (auto made = makePrivateDirectory(folder.string()); !made) return made;
  }
  return writeFileAtomically(*path, bytes, 0600);
}

namespace {

Expected<void> writePropertyList(const SimHome& home, std::string_view macFile, const PropertyListValue& value) {
  auto bytes = encodeBinaryPropertyList(value);
  if (!bytes) return Unexpected{bytes.error()};
  return writeSystemFile(home, macFile, *bytes);
}

json::Json menuRow(const std::string& id, const std::string& title, bool checked) {
  return {{"id", id},
          {"role", "AXMenuItem"},
          {"title", title},
          {"identifier", "menuAction:"},
          {"enabled", true},
          {"markChar", checked ? json::Json("✓") : json::Json(nullptr)},
          {"actions", {{{"name", "AXPress"}, {"description", "press"}, {"effect", {{"kind", "toggleMark"}}}}}}};
}

json::Json menuHeader(const std::string& id, const std::string& title) {
  return {{"id", id}, {"role", "AXMenuItem"}, {"title", title}, {"enabled", false}};
}

json::Json displaysPaneTree() {
  const json::Json menu = {
      {"id", "connection-menu"},
      {"role", "AXMenu"},
      {"hidden", true},
      {"actions", {{{"name", "AXCancel"}, {"description", "cancel"}, {"effect", {{"kind", "closeMenu"}}}}}},
      {"children",
       {menuHeader("mirror-header", "Mirror or extend to"), menuRow("mirror-desk", "Desk Display", false),
        menuRow("mirror-studio", "Studio Mac", false), {{"id", "separator"}, {"role", "AXMenuItem"}, {"title", ""}},
        menuHeader("link-header", "Link keyboard and mouse to"), menuRow("link-studio", "Studio Mac", false)}}};
  const json::Json button = {
      {"id", "plus"},
      {"role", "AXPopUpButton"},
      {"identifier", "plus"},
      {"description", "Add Display"},
      {"actions",
       {{{"name", "AXPress"},
         {"description", "press"},
         {"effect", {{"kind", "openMenu"}, {"target", "connection-menu"}}}}}},
      {"children", {menu}}};
  const json::Json window = {
      {"id", "displays-window"},
      {"role", "AXWindow"},
      {"title", "Displays"},
      {"minimized", false},
      {"position", {100, 80}},
      {"size", {700, 600}},
      {"settable", {"AXMinimized", "AXPosition"}},
      {"children", {{{"id", "resolution"}, {"role", "AXGroup"}, {"identifier", "resolutionSection"}}, button}}};
  return {{"windows", {window}}, {"mainWindow", "displays-window"}, {"focusedWindow", "displays-window"}};
}

}  // namespace

Expected<void> writeSystemSettingsFiles(const SimHome& home) {
  const PropertyListValue names = {{"en", {{"CFBundleDisplayName", "Displays"}}},
                                   {"ko", {{"CFBundleDisplayName", "디스플레이"}}}};
  if (auto written = writePropertyList(home, kDisplaysInfoPlistLocTablePath, names); !written) return written;
  const PropertyListValue info = {{"CFBundleIdentifier", std::string(kSystemSettingsBundleID)},
                                  {"CFBundleName", "System Settings"}};
  if (auto written = writePropertyList(home, std::string(kSystemSettingsBundlePath) + "/Contents/Info.plist", info);
      !written) {
    return written;
  }
  for (const std::string& folder : {home.path("ax"), home.path("ax/trees")}) {
    if (auto made = makePrivateDirectory(folder); !made) return made;
  }
  auto transaction = Transaction::begin(home);
  if (!transaction) return Unexpected{transaction.error()};
  transaction->create("ax/" + std::string(kSystemSettingsBundleID),
                      {{"messagingDelayMs", 0},
                       {"windows", json::Json::array()},
                       {"onOpenURL", {{std::string(kDisplaysPaneURL), {{"tree", "displays-pane"}, {"delayMs", 0}}}}}});
  transaction->create("ax/trees/displays-pane", displaysPaneTree());
  return transaction->commit();
}

}  // namespace tw::platform::sim
