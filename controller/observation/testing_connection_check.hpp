#pragma once

// Runs the connection check of a model of this Mac alone, with stand-ins
// that keep what the check hands on: the restore action it chose, every
// arrangement apply asked for (answered with `applySucceeds_`) and every
// applied-layout note. The display settings model is one whose preview and
// reconnect outcome the test sets.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "controller/settings/display_settings_model.hpp"
#include "base/json_coding.hpp"
#include "controller/model/quorvane_model.hpp"
#include "controller/model/testing_model.hpp"
#include "desk/layout_restore_activity.hpp"
#include "links/testing_helper_session.hpp"
#include "platform/runtime/files/file_contents.hpp"

namespace tw::testing {

// A settings model whose preview and reconnect outcome the test switches.
class PreviewingCheckSettings : public DisplaySettingsModel {
 public:
  using DisplaySettingsModel::DisplaySettingsModel;
  bool previewActive() const override { return preview; }
  QCoro::Task<ReconnectOutcome> restoreAfterReconnectOutcome() override {
    if (duringReconnect) duringReconnect();
    co_return reconnect;
  }
  bool preview = false;
  std::function<void()> duringReconnect;
  ReconnectOutcome reconnect = ReconnectOutcome::unchanged;
};

inline QCoro::Task<bool> runConnectionCheck(QuorvaneModel& model, Date now, bool forceFull, bool forExplicitSave) {
  const ControlContext context;
  co_await model.checkConnections(now, forceFull, forExplicitSave, context);
  co_return true;
}

class ConnectionCheck : public LocalMacModelTest {
 protected:
  QuorvaneModel& model(std::optional<std::string> coordinator = std::nullopt) {
    auto environment = this->environment();
    environment.recorder = &recorder_;
    environment.makeSettingsModel = [this](QuorvaneModel& owner) {
      auto settings = std::make_unique<PreviewingCheckSettings>(&owner);
      settings_ = settings.get();
      return settings;
    };
    environment.services.reconcilePendingDeskEdit = [this](QuorvaneModel&, bool, std::optional<std::string>,
                                                           ControlContext) -> QCoro::Task<bool> {
      ++reconciled_;
      co_return true;
    };
    environment.services.restoreActionChosen = [this](QuorvaneModel& m, const std::string& action) {
      chosen_.push_back(action);
      if (onActionChosen_) onActionChosen_(m);
    };
    environment.services.apply = [this](QuorvaneModel& m, LayoutApplyRequest request,
                                        ControlContext) -> QCoro::Task<bool> {
      applied_.push_back(request);
      restoringDuringApply_ = m.isRestoringLayout;
      markerDuringApply_ = LayoutRestoreActivity::current(m.storage);
      if (duringApply_) duringApply_(m);
      co_return applySucceeds_;
    };
    environment.services.noteAppliedLayout = [this](QuorvaneModel&, bool explicitApply) {
      notedApplies_.push_back(explicitApply);
    };
    auto& m = make(false, std::move(coordinator), std::move(environment));
    m.displaySettings();
    return m;
  }

  void check(QuorvaneModel& m, double now = 1000, bool forceFull = false, bool forExplicitSave = false) {
    routed_.clear();
    ASSERT_TRUE(await(runConnectionCheck(m, Date{now}, forceFull, forExplicitSave)));
  }

  // Forgets what earlier models of the same test left behind, for tests
  // that run one case after another.
  void startCase() {
    std::filesystem::remove(std::filesystem::path(storage_) / "layout-connection.json");
    applied_.clear();
    notedApplies_.clear();
    chosen_.clear();
  }

  // Writes the committed profile of `m`.
  void commit(const QuorvaneModel& m, const Profile& profile) const {
    write(std::filesystem::relative(m.profileFile(m.profileName), storage_).string(),
          json::encode(profile, DateForm::referenceSeconds));
  }
  std::string profileBytes(const QuorvaneModel& m) const {
    return *platform::readFileContents(m.profileFile(m.profileName).string());
  }

  PreviewingCheckSettings* settings_ = nullptr;
  std::vector<LayoutApplyRequest> applied_;
  bool applySucceeds_ = true;
  bool restoringDuringApply_ = false;
  std::optional<std::string> markerDuringApply_;
  std::function<void(QuorvaneModel&)> duringApply_;
  std::function<void(QuorvaneModel&)> onActionChosen_;
  std::vector<bool> notedApplies_;
  int reconciled_ = 0;
  std::vector<std::string> chosen_;
};

}  // namespace tw::testing
