#pragma once

#include <QObject>
#include <QPointer>
#include <memory>
#include <string>
#include <vector>

#include "base/expected.hpp"

class QLocalServer;
class QLocalSocket;
class QQuickItem;

namespace tw {

// A test hook of the Mac settings page, for tests that drive the installed
// settings application from another process: it listens on the local socket
// that the variable `variable` names (a path the test made) and answers one
// JSON line with one JSON line, as a person would read and use the page.
// Controls are found by the names the page's items carry, never by their
// position on screen.
//
//   {"action": "read"}
//   {"action": "choose", "picker": "lock", "seconds": 300}  (seconds null: off)
//   {"action": "press", "item": "alertOK"}
//   {"action": "watch"}
//
// After "watch" the connection also gets a line {"page": ...} each time what
// the page shows differs from what it last got, looked at after every frame
// of the page's window and every change of the page's state, so that a test
// waits for what the page shows without asking over and over.
//
// Each reply: {"ok": bool, "error": text when not ok, "page": what it shows}
// with "page" = {"title", "slot", "busy", "hostError" (null when hidden),
// "alert" (null, or {"title", "message"} while open), "pickers": {field:
// {"text", "seconds", "enabled"}}}. A choice or a press acts as the
// control's own activation does and refuses a disabled or hidden control.
// Only made where the variable is set; nothing else of the process changes.
class MacPowerSettingsPanelProbe : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* variable = "TW_TEST_MAC_SETTINGS_PAGE";

  // Listens at `path` for `page`'s requests, while the page lasts.
  static Expected<MacPowerSettingsPanelProbe*> listen(QQuickItem& page, const std::string& path);
  ~MacPowerSettingsPanelProbe() override;

 private:
  explicit MacPowerSettingsPanelProbe(QQuickItem& page);
  void serve(QLocalSocket* client);
  std::string answer(QLocalSocket* client, const std::string& line);
  void followWindow();
  // Sends the page to every watcher whose last line shows something else.
  void sendChanges();

  struct Watcher {
    QPointer<QLocalSocket> client;
    std::string last;
  };

  QPointer<QQuickItem> page_;
  std::unique_ptr<QLocalServer> server_;
  std::vector<Watcher> watchers_;
  QMetaObject::Connection frames_;
};

}  // namespace tw
