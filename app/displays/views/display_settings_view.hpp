#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/displays/views/display_settings_presentation.hpp"
#include "base/expected.hpp"

class QQuickItem;

namespace tw {

class QmlViewLoader;

// The settings of one display as the panel shows them: a title line with
// the display's name that turns into a rename field, a context menu on it
// (rename, restore, link, switch display), and a form with the role picker,
// the text-size slider with the "Set size separately" checkbox and an
// optional row of the host's. It owns no model: every user action is one
// call of a callback, at most one per action (the slider may call several
// of its own in the course of one gesture).
struct DisplaySettingsView {
  // A two-way binding to a flag, given by the host.
  struct FlagBinding {
    std::function<bool()> get;
    std::function<void(bool)> set;
  };

  DisplaySettingsPresentation presentation;
  std::function<void(const std::string& id)> onSelectDisplay;
  // Receives the name to store: the stored name when the draft is unchanged.
  std::function<void(const std::string& name)> onRename;
  std::function<void()> onResetName;
  std::function<void(const std::string& id)> onRole;
  std::function<void(bool)> onIndividual;
  std::function<void(double stop)> onSlider;
  // Handed to the slider unchanged; empty ones do nothing.
  std::function<void()> onSliderBegin;
  std::function<void(double position)> onSliderPresentation;
  std::function<void()> onSliderCommit;
  std::function<void()> onSliderDiscreteCommit;
  std::function<void()> onSliderCancel;
  std::function<void(const std::string& id)> onPairIdentity;
  // Only its presence counts: it makes the form taller. Never read or written.
  std::optional<FlagBinding> windowWidthResizing;
  // A row shown last in the form; it becomes the view's child.
  QQuickItem* rotationControl = nullptr;

  // The form's own height: 200 points, 296 with a width-resizing binding,
  // 40 more with a rotation row.
  double formHeight() const;

  // Makes the view's item in the dark or light palette; its rename state
  // lives as long as the item.
  Expected<std::unique_ptr<QQuickItem>> make(QmlViewLoader& loader, bool dark) const;
  // Gives an item made by `make` this value's presentation and callbacks, as
  // the host does on every change of the presentation; the rename state
  // stays (a field open and unfocused closes when the name changed). A new
  // display gets a new item, so no rename carries from one to another.
  void update(QQuickItem& item) const;
};

}  // namespace tw
