#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/displays/views/display_connection_menu_button.hpp"
#include "base/expected.hpp"

class QQuickItem;

namespace tw {

class DisplayConnectionActivity;
class DisplaySettingsModel;
class QmlViewLoader;
class QuorvaneModel;

// The row over the canvas's lower right corner: a spinner while an
// arrangement is applied or restored, Revert, Apply (Command-S) and the
// device-connection menu button. Which of them may be used follows from the
// central model, the display settings model and the connection activity; a
// plain value that keeps no state.
struct DisplayLayoutActions {
  QuorvaneModel& model;
  DisplaySettingsModel& settings;
  DisplayConnectionActivity& connectionActivity;
  // The editor only shows the arrangement.
  bool previewOnly = false;
  // Receives the first line of a failed apply's message.
  std::function<void(std::string)> onError;

  // What the row shows now.
  struct State {
    bool spinner = false;
    bool revertEnabled = false;
    bool applyEnabled = false;
    bool connectionEnabled = false;
    std::string applyTitle;

    friend bool operator==(const State&, const State&) = default;
  };

  // An alert shows at most this many user-perceived characters of an error.
  static constexpr int errorLength = 240;

  State state() const;
  // Drops the edit draft.
  void revert() const;
  // Starts the save and returns at once; the save's error, if any, reaches
  // `onError` once the save is done. Nothing while Apply is disabled.
  void apply() const;
  // The line an alert shows of `message`: its translation up to the first
  // line feed, at most `errorLength` characters.
  static std::string errorLine(const std::string& message);

  // Makes the row's item; its connection button reaches outside through
  // `environment`. The item follows the models while they live.
  Expected<std::unique_ptr<QQuickItem>> make(QmlViewLoader& loader, bool dark,
                                             DisplayConnectionMenuButton::Environment environment) const;
};

// What the QML row reads of the actions, refreshed on every change of the
// three models. A child of the row's item. Main thread only.
class DisplayLayoutActionsModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool spinner READ spinner NOTIFY changed)
  Q_PROPERTY(bool revertEnabled READ revertEnabled NOTIFY changed)
  Q_PROPERTY(bool applyEnabled READ applyEnabled NOTIFY changed)
  Q_PROPERTY(QString applyTitle READ applyTitle NOTIFY changed)
  Q_PROPERTY(QString revertTitle READ revertTitle CONSTANT)

 public:
  DisplayLayoutActionsModel(DisplayLayoutActions actions, QObject* parent = nullptr);

  const DisplayLayoutActions::State& state() const { return state_; }
  bool spinner() const { return state_.spinner; }
  bool revertEnabled() const { return state_.revertEnabled; }
  bool applyEnabled() const { return state_.applyEnabled; }
  QString applyTitle() const { return QString::fromStdString(state_.applyTitle); }
  QString revertTitle() const;

  // The connection button's item, whose `allowed` follows the row.
  void setConnectionButton(QQuickItem* button);

  Q_INVOKABLE void revert();
  Q_INVOKABLE void apply();
  void refresh();

 Q_SIGNALS:
  void changed();

 private:
  DisplayLayoutActions actions_;
  DisplayLayoutActions::State state_;
  QPointer<QQuickItem> button_;
};

}  // namespace tw
