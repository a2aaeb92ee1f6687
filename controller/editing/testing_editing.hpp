#pragma once

// A central model for tests of draft edits: a draft of the test's screens,
// saved as the baseline, and a display settings model whose layout block the
// test switches.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "controller/settings/display_settings_model.hpp"
#include "controller/model/quorvane_model.hpp"
#include "controller/model/testing_model.hpp"
#include "model/testing_screens.hpp"

namespace tw::testing {

class LayoutBlockingSettings final : public DisplaySettingsModel {
 public:
  using DisplaySettingsModel::DisplaySettingsModel;
  bool blocksLayout() const override { return blocks; }
  bool blocks = false;
};

class EditingTest : public ModelTest {
 protected:
  QuorvaneModel& editing(const std::vector<Screen>& draft) {
    auto given = environment();
    given.makeSettingsModel = [this](QuorvaneModel& owner) {
      auto settings = std::make_unique<LayoutBlockingSettings>(&owner);
      settings_ = settings.get();
      return settings;
    };
    auto& model = make(false, std::nullopt, std::move(given));
    model.screens = draft;
    model.baseline = draft;
    return model;
  }

  void blockLayout(QuorvaneModel& model) {
    model.displaySettings();
    settings_->blocks = true;
  }

  static Frame frameOf(const QuorvaneModel& model, const std::string& id) {
    const auto& draft = model.screens.get();
    const auto found = std::find_if(draft.begin(), draft.end(), [&](const Screen& screen) { return screen.id() == id; });
    return found == draft.end() ? Frame{} : found->frame;
  }

  LayoutBlockingSettings* settings_ = nullptr;
};

}  // namespace tw::testing
