#pragma once

#include <QMetaObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>

#include "app/permissions/app_permission.hpp"
#include "app/permissions/app_permission_actions.hpp"
#include "bundle/text_tables.hpp"

class QObject;
class QQuickItem;
class QQuickWindow;

namespace tw {

class AppPermissionsModel;
class PermissionRows;
class QmlViewLoader;

namespace platform {
class Application;
}

// The small panel that lists the permissions the system needs, with a link
// to the System Settings pane of each one that is not complete. The process
// has one: it is made at the first `show`, keeps the model it was made with,
// and closing it only hides it, so the next `show` brings back the same
// panel. While it exists, every activation of the application reads the
// permissions again, and after the user went to grant Accessibility the
// background agent is asked to re-examine its media-key tap, so that the
// grant takes effect when the user comes back. Main thread only; needs the
// GUI application object.
class AppPermissionsWindow {
 public:
  // What the panel reaches outside itself.
  struct Environment {
    // Opening panes, and posting the recheck notice with its time.
    AppPermissionActions::Hooks actions;
    // The panel's texts; outlive the panel.
    const TextTables* tables = nullptr;
    // The live model, shown unless a preview is asked for.
    std::function<AppPermissionsModel&()> sharedModel;

    // This Mac's workspace and bus, the main bundle's texts and the
    // process's shared model.
    static Environment native();
  };

  // The panel's content size in points.
  static constexpr int width = 440;
  static constexpr int height = 270;

  explicit AppPermissionsWindow(Environment environment);
  ~AppPermissionsWindow();
  AppPermissionsWindow(const AppPermissionsWindow&) = delete;
  AppPermissionsWindow& operator=(const AppPermissionsWindow&) = delete;

  // Shows the process's panel (see `present`).
  static void show(bool preview = false, AppPermissionsModel* previewModel = nullptr);
  // The process's panel owner, made on first use and kept until the process ends.
  static AppPermissionsWindow& shared();

  // Lists the panel among `application`'s windows, as a panel that is
  // visible while it is shown, so that what the application reports of its
  // windows counts it. Takes effect for a panel made after the call.
  void listIn(platform::Application& application);

  // The first call makes the panel over `previewModel` when given, else a
  // design preview when `preview` (whose links do nothing), else the shared
  // model; every later call only reads the permissions again and brings the
  // panel forward, whatever it asks for. `previewModel` outlives the panel.
  void present(bool preview, AppPermissionsModel* previewModel);

  QQuickWindow* window() const { return window_.get(); }
  QQuickItem* view() const { return view_.get(); }
  AppPermissionsModel* windowModel() const { return windowModel_; }
  bool recheckOnReturn() const { return recheckOnReturn_; }

 private:
  void makePanel();
  void bringForward();
  void open(AppPermission permission);
  void applicationBecameActive();

  Environment environment_;
  std::unique_ptr<QmlViewLoader> loader_;
  std::unique_ptr<QQuickWindow> window_;
  std::unique_ptr<QObject> closeFilter_;
  std::unique_ptr<AppPermissionsModel> previewModel_;
  std::unique_ptr<PermissionRows> rows_;
  std::unique_ptr<QQuickItem> view_;
  AppPermissionsModel* windowModel_ = nullptr;
  QMetaObject::Connection activationObserver_;
  bool recheckOnReturn_ = false;
  bool preview_ = false;
  QPointer<platform::Application> application_;
  int listedID_ = 0;  // the panel's id in `application_`'s windows; 0: not listed
};

}  // namespace tw
