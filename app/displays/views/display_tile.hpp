#pragma once

#include <QImage>
#include <memory>
#include <optional>
#include <string>

#include "app/qml/tile_interaction.hpp"
#include "base/expected.hpp"
#include "model/anchor.hpp"
#include "model/frame.hpp"
#include "model/screen.hpp"

class QQuickItem;

namespace tw {

class DisplaySettingsModel;
class QmlViewLoader;
class QuorvaneModel;

// One display on the arrangement canvas: a miniature of the screen with the
// desktop picture (or a gradient), its short title and Mac name along the
// bottom, the main display's menu-bar band, a rounded clip and the border
// that marks the selection. It carries the display's gestures to the
// central model, opens the display's details in a popover while the model
// asks for the inspector on it, and is the display's accessibility element.
// A plain value that keeps no state: everything it shows follows from its
// fields and the model, and it writes only to the model.
struct DisplayTile {
  QuorvaneModel& model;
  // Observed only, so that the tile follows the display settings model; the
  // tile reads nothing from it.
  DisplaySettingsModel& settings;
  Screen screen;
  // The tile's size on the canvas, in canvas points.
  Size size;
  // Canvas points per arrangement point; turns pointer offsets into
  // arrangement coordinates during a drag.
  double scale = 1;
  // The screen is among the model's dragged screens: the caption dims.
  bool dragging = false;
  // The picture of this tile; absent: the shared desktop picture.
  std::optional<QImage> desktopImage = std::nullopt;
  // Where the tile is presented now, in arrangement coordinates (it differs
  // from the screen's frame while the canvas animates).
  std::optional<Frame> presentationFrame = std::nullopt;
  // Only presented (a connection effect runs for it): no input, no
  // accessibility action and no inspector.
  bool presentationOnly = false;

  // A tile below either size is small: smaller text, one title line, a
  // thinner band and tighter padding.
  static constexpr double smallWidth = 110;
  static constexpr double smallHeight = 72;
  static constexpr const char* tooltip = "Drag to arrange. Double-click to rename.";

  std::string id() const { return screen.id(); }
  bool small() const { return size.height < smallHeight || size.width < smallWidth; }
  // The model's selection is this screen.
  bool selected() const;
  std::string shortTitle() const;
  std::string longTitle() const;
  std::string macName() const;
  // The picture the tile shows when connected, null for none.
  QImage picture() const;

  // The frame a drag measures the pointer from: the screen's frame when the
  // drag began, else its frame in the model's screens, else the tile's own.
  Frame dragReference() const;
  // The pointer in arrangement coordinates for a `location` in the tile (in
  // canvas points from its top-left corner).
  Point dragPointer(Point location) const;
  // The callbacks of the tile's interaction layer: select, open the
  // details, drag, end the drag and nudge, each one model call.
  TileInteraction interaction() const;

  // The details popover shows exactly while it is not only presented, the
  // model asks for the inspector and the tile is selected; a write (a
  // dismissal) reaches the model only while the tile is selected.
  bool inspectorPresented() const;
  void setInspectorPresented(bool presented) const;

  std::string accessibilityLabel() const;
  std::string accessibilityValue() const { return macName(); }
  // The default accessibility action: selects without opening the details.
  void activate() const;
  // The accessibility action "Rename": selects and opens the details.
  void rename() const;

  // Makes the tile's item in the dark or light palette; its popover makes
  // the details through `loader`, which must outlive the item. The item
  // follows the model while both live.
  Expected<std::unique_ptr<QQuickItem>> make(QmlViewLoader& loader, bool dark) const;
  // Gives an item that `make` made the tile's new fields. Its press, drag
  // and focus go on.
  static void update(QQuickItem& item, const DisplayTile& tile);
};

}  // namespace tw
