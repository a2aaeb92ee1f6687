#include "app/shell/render_mode.hpp"

#include <QQuickItem>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "controller/editor/editor_window_layout.hpp"
#include "app/shell/peer_modes.hpp"
#include "app/qml/editor_palette.hpp"
#include "app/displays/views/editor_view.hpp"
#include "app/qml/offscreen_rendering.hpp"
#include "app/qml/qml_view_loader.hpp"
#include "app/displays/views/screen_details.hpp"
#include "controller/settings/display_settings_model.hpp"
#include "base/quorvane_error.hpp"
#include "bundle/app_text.hpp"
#include "contracts/text_size_planner.hpp"
#include "controller/model/quorvane_model.hpp"
#include "links/helper_session.hpp"
#include "rpc/rpc_response.hpp"

namespace tw::RenderMode {
namespace {

constexpr const char* kRenderFailed = "미리보기 생성 실패";

// The reply file, read no further than a helper's reply may be long.
Expected<std::string> readReplyFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return Unexpected{path + ": " + std::strerror(errno)};
  std::string bytes(HelperSession::replyLimit + 1, '\0');
  file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (file.bad()) return Unexpected{path + ": " + std::strerror(errno)};
  bytes.resize(static_cast<size_t>(file.gcount()));
  if (bytes.size() > HelperSession::replyLimit) return Unexpected{std::string("도우미 응답이 너무 큽니다.")};
  return bytes;
}

// Puts the reply's screens and display settings into the model, with the
// states the options ask for.
void showReply(QuorvaneModel& model, const RPCResponse& reply, const std::vector<std::string>& arguments) {
  const auto present = [&](std::string_view option) {
    return std::find(arguments.begin(), arguments.end(), option) != arguments.end();
  };
  if (reply.snapshot) {
    const auto& screens = reply.snapshot->globalScreens;
    model.screens = screens;
    model.baseline = screens;
    model.selection = screens.empty() ? std::nullopt : std::optional(screens.front().id());
    model.fit();
  }
  if (reply.settings) {
    auto& settings = model.displaySettings();
    auto preferences = settings.preferences();
    preferences.targetMMPerPoint = DisplayTextSizePlanner::defaultTarget(*reply.settings);
    settings.setInventories(*reply.settings);
    settings.setPreferences(std::move(preferences));
  }
  model.routingPending = present("--render-physical-pending");
  model.dirty = present("--render-dirty");
  if (present("--render-guides")) {
    const auto& screens = model.screens.get();
    const auto builtIn = std::find_if(screens.begin(), screens.end(),
                                      [](const Screen& screen) { return screen.physicalID.starts_with("builtin:"); });
    // A move by nothing shows the display's alignment guides.
    if (builtIn != screens.end()) model.move(builtIn->id(), Size{0, 0}, 1, std::nullopt, ControlContext{});
  }
}

// The details panel of the first display with a helper when the options ask
// for it and there is one, else the editor; with the size it is drawn at.
struct ChosenView {
  std::unique_ptr<QQuickItem> item;
  QSize size;
};

Expected<ChosenView> chooseView(QuorvaneModel& model, QmlViewLoader& loader, bool details, bool dark) {
  const auto& screens = model.screens.get();
  const auto served =
      std::find_if(screens.begin(), screens.end(), [](const Screen& screen) { return screen.helperAvailable; });
  if (details && served != screens.end()) {
    auto item = ScreenDetails{model, *served}.make(loader, dark);
    if (!item) return Unexpected{item.error()};
    return ChosenView{std::move(*item), QSize(ScreenDetails::width, ScreenDetails::height)};
  }
  auto item = EditorView{model, /*previewOnly=*/false, /*embedded=*/false, /*rotationControl=*/nullptr}.make(loader, dark);
  if (!item) return Unexpected{item.error()};
  return ChosenView{std::move(*item), QSize(EditorWindowLayout::size.width, EditorWindowLayout::size.height)};
}

Expected<void> writeInPlace(const std::string& path, const QByteArray& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (file) file.write(bytes.constData(), bytes.size());
  if (file) file.flush();
  if (!file) return Unexpected{path + ": " + std::strerror(errno)};
  return {};
}

int renderImage(QuorvaneModel& model, const std::vector<std::string>& arguments, const std::string& output,
                const std::string& input, const Write& writeError) {
  const auto present = [&](std::string_view option) {
    return std::find(arguments.begin(), arguments.end(), option) != arguments.end();
  };
  const auto bytes = readReplyFile(input);
  if (!bytes) {
    writeError(bytes.error() + "\n");
    return 1;
  }
  const auto reply = json::decode<RPCResponse>(*bytes, DateForm::iso8601);
  if (!reply) {
    writeError(reply.error() + "\n");
    return 1;
  }
  showReply(model, *reply, arguments);

  OffscreenRendering::useSoftwareSceneGraph();
  QmlViewLoader loader;
  const bool dark = !present("--light");
  auto view = chooseView(model, loader, present("--render-details"), dark);
  if (!view) {
    writeError(AppText::message(kRenderFailed) + "\n");
    return 1;
  }
  // Views draw over the window's background, as they do in their window.
  const auto image = OffscreenRendering::grab(*view->item, view->size, loader.palette(dark).windowBackground());
  const QByteArray png = image ? OffscreenRendering::pngBytes(*image) : QByteArray();
  // No picture, or one that encodes to nothing, is a failure, never an empty success.
  if (png.isEmpty()) {
    writeError(AppText::message(QuorvaneError(kRenderFailed).errorDescription()) + "\n");
    return 1;
  }
  if (auto written = writeInPlace(output, png); !written) {
    writeError(written.error() + "\n");
    return 1;
  }
  return 0;
}

// The model's throw-away storage goes with the process: rendering leaves
// nothing behind but the image.
void removeRenderStorage(const QuorvaneModel& model) {
  if (!model.storage.filename().string().starts_with("Quorvane-render-")) return;
  std::error_code ignored;
  std::filesystem::remove_all(model.storage, ignored);
}

}  // namespace

std::optional<int> render(QuorvaneModel& model, const std::vector<std::string>& arguments, const Write& writeError) {
  const auto after = PeerModes::argumentsAfter(arguments, "--render");
  if (!after) return std::nullopt;
  int status = 1;
  if (after->size() < 2) {
    writeError("--render needs the path of the image to write and of the helper reply to draw\n");
  } else {
    status = renderImage(model, arguments, (*after)[0], (*after)[1], writeError);
  }
  removeRenderStorage(model);
  return status;
}

}  // namespace tw::RenderMode
