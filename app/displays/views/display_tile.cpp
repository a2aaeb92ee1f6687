#include "app/displays/views/display_tile.hpp"

#include <QQuickItem>
#include <algorithm>

#include "app/displays/views/desktop_preview.hpp"
#include "app/displays/views/display_tile_model.hpp"
#include "app/qml/editor_palette.hpp"
#include "app/qml/qml_view_loader.hpp"
#include "bundle/app_text.hpp"
#include "controller/model/quorvane_model.hpp"

namespace tw {

bool DisplayTile::selected() const { return model.selection.get() == std::optional(id()); }

std::string DisplayTile::shortTitle() const { return model.displayTitle(screen, /*compact=*/true); }

std::string DisplayTile::longTitle() const { return model.displayTitle(screen, /*compact=*/false); }

std::string DisplayTile::macName() const { return AppText::macName(screen.macName); }

QImage DisplayTile::picture() const { return desktopImage ? *desktopImage : DesktopPreview::image(); }

Frame DisplayTile::dragReference() const {
  const std::string key = id();
  if (const auto start = model.dragStart.find(key); start != model.dragStart.end()) return start->second;
  const auto& screens = model.screens.get();
  const auto found = std::find_if(screens.begin(), screens.end(), [&](const Screen& other) { return other.id() == key; });
  return found != screens.end() ? found->frame : screen.frame;
}

Point DisplayTile::dragPointer(Point location) const {
  const Frame reference = dragReference();
  return {reference.midX() + (location.x - size.width * 0.5) / scale,
          reference.midY() + (location.y - size.height * 0.5) / scale};
}

TileInteraction DisplayTile::interaction() const {
  // Each callback holds a copy of the tile as it is now; the next update
  // replaces them all.
  const DisplayTile tile = *this;
  QuorvaneModel& central = model;
  const std::string key = id();
  return TileInteraction{
      .onSelect =
          [&central, key, presented = presentationFrame] {
            central.freezeAlignmentDrag(key, presented, ControlContext{});
            central.showInspector = false;
            central.selection = key;
          },
      .onDetails =
          [&central, key] {
            central.selection = key;
            central.showInspector = true;
          },
      .onDrag =
          [tile, key](Size translation, Point location) {
            tile.model.move(key, translation, tile.scale, tile.dragPointer(location), ControlContext{});
          },
      .onEndDrag = [&central] { central.endDrag(); },
      .onNudge =
          [&central](double dx, double dy) {
            // With the details open the key belongs to them.
            if (central.showInspector.get()) return false;
            central.nudge(dx, dy, ControlContext{});
            return true;
          },
  };
}

bool DisplayTile::inspectorPresented() const { return !presentationOnly && model.showInspector.get() && selected(); }

void DisplayTile::setInspectorPresented(bool presented) const {
  if (selected()) model.showInspector = presented;
}

std::string DisplayTile::accessibilityLabel() const {
  if (screen.isConnected()) return longTitle();
  return AppText::format("Previous display: %@", {longTitle()});
}

void DisplayTile::activate() const {
  if (presentationOnly) return;
  model.showInspector = false;
  model.selection = id();
}

void DisplayTile::rename() const {
  if (presentationOnly) return;
  model.selection = id();
  model.showInspector = true;
}

Expected<std::unique_ptr<QQuickItem>> DisplayTile::make(QmlViewLoader& loader, bool dark) const {
  auto tile = std::make_unique<DisplayTileModel>(*this, loader, dark);
  auto made = loader.make("DisplayTile", {{"tile", QVariant::fromValue(tile.get())},
                                          {"editorPalette", QVariant::fromValue(&loader.palette(dark))}});
  if (!made) return made;
  // The tile's view state lives as long as its item.
  tile.release()->setParent(made->get());
  return made;
}

void DisplayTile::update(QQuickItem& item, const DisplayTile& tile) {
  if (auto* shown = item.findChild<DisplayTileModel*>(QString(), Qt::FindDirectChildrenOnly)) shown->setTile(tile);
}

}  // namespace tw
