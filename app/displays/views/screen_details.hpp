#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/expected.hpp"
#include "model/screen.hpp"

class QQuickItem;

namespace tw {

class QmlViewLoader;
class QuorvaneModel;

// The details of one display, shown in a popover of its tile: its name and
// Mac, what is known of its panel, renaming, and linking it with a remembered
// record of the same monitor. Every change is one call into the model.
struct ScreenDetails {
  // The panel's size when it is drawn on its own.
  static constexpr double width = 290;
  static constexpr double height = 175;

  using Names = std::map<std::string, std::string>;
  // How the panel starts the model's asynchronous work; each is started and
  // never awaited. Empty ones start the model's own tasks on the main thread.
  struct Tasks {
    std::function<void(std::optional<Names> baseNames)> saveNames;
    std::function<void(const Screen& remembered, const Screen& other)> pairRememberedDisplay;
  };

  QuorvaneModel& model;
  Screen screen;
  Tasks tasks = {};

  // Makes the panel's item in the dark or light palette. The panel's view
  // state (the field's text, the base of the names, the chosen candidate)
  // lives as long as the item; the item follows the model while both live.
  // Shown in a visible window the panel focuses its name field; when it is
  // hidden, leaves that window, is destroyed, or the model's inspector
  // closes, it saves the names against the base taken when it was made.
  Expected<std::unique_ptr<QQuickItem>> make(QmlViewLoader& loader, bool dark) const;
};

}  // namespace tw
