#include "app/power/views/mac_power_settings_panel_probe.hpp"

#include <QLocalServer>
#include <QLocalSocket>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVariantList>
#include <QVariantMap>
#include <set>

#include "app/power/mac_power_field.hpp"
#include "app/power/views/mac_power_settings_panel_state.hpp"
#include "base/json_coding.hpp"

namespace tw {
namespace {

// A request line longer than this closes the connection.
constexpr qint64 kProbeLineLimit = 64 * 1024;

// The first object named `name` in the page: its items, depth first, and
// what they own that is no item (the alert's dialog and its contents).
QObject* probeFind(QObject* from, const QString& name, std::set<QObject*>& seen) {
  if (!from || !seen.insert(from).second) return nullptr;
  if (from->objectName() == name) return from;
  if (auto* item = qobject_cast<QQuickItem*>(from)) {
    for (QQuickItem* child : item->childItems()) {
      if (QObject* found = probeFind(child, name, seen)) return found;
    }
  }
  for (QObject* child : from->children()) {
    if (QObject* found = probeFind(child, name, seen)) return found;
  }
  return nullptr;
}

QObject* probeFind(QObject* page, const QString& name) {
  std::set<QObject*> seen;
  return probeFind(page, name, seen);
}

// An item a person can see and use.
QQuickItem* probeUsable(QObject* object) {
  auto* item = qobject_cast<QQuickItem*>(object);
  return item && item->isVisible() && item->isEnabled() ? item : nullptr;
}

bool probeShown(QObject* page, const char* name) {
  auto* item = qobject_cast<QQuickItem*>(probeFind(page, QString::fromLatin1(name)));
  return item && item->isVisible();
}

json::Json probeText(QObject* object) {
  return object ? json::Json(object->property("text").toString().toStdString()) : json::Json();
}

json::Json probeTag(const QVariant& tag) {
  if (!tag.isValid() || tag.isNull()) return json::Json();
  return json::Json(tag.toLongLong());
}

// The page as a person reads it.
json::Json probePage(QObject* page) {
  json::Json pickers = json::Json::object();
  for (const MacPowerField field : MacPowerFieldInfo::allCases) {
    const std::string raw(MacPowerFieldInfo::rawValue(field));
    auto* row = qobject_cast<QQuickItem*>(probeFind(page, QString::fromStdString("picker_" + raw)));
    if (!row || !row->isVisible()) continue;
    QObject* picker = probeFind(row, QStringLiteral("picker"));
    const QVariantList items = row->property("items").toList();
    const int selected = row->property("selected").toInt();
    pickers[raw] = {
        {"text", picker ? picker->property("displayText").toString().toStdString() : std::string()},
        {"seconds", selected >= 0 && selected < items.size() ? probeTag(items[selected].toMap().value("tag"))
                                                             : json::Json()},
        {"enabled", probeUsable(picker) != nullptr}};
  }
  QObject* alert = probeFind(page, QStringLiteral("alert"));
  json::Json alertShown;
  if (alert && alert->property("visible").toBool()) {
    alertShown = {{"title", alert->property("title").toString().toStdString()},
                  {"message", probeText(probeFind(page, QStringLiteral("alertMessage")))}};
  }
  const char* slot = probeShown(page, "hostEditor")    ? "editor"
                     : probeShown(page, "progress")    ? "progress"
                     : probeShown(page, "unavailable") ? "unavailable"
                                                       : "none";
  return {{"title", probeText(probeFind(page, QStringLiteral("title")))},
          {"slot", slot},
          {"busy", probeShown(page, "busy")},
          {"hostError", probeShown(page, "hostError") ? probeText(probeFind(page, QStringLiteral("hostError")))
                                                      : json::Json()},
          {"alert", alertShown},
          {"pickers", pickers}};
}

bool probeAlertOpen(QObject* page) {
  QObject* alert = probeFind(page, QStringLiteral("alert"));
  return alert && alert->property("visible").toBool();
}

// Picks the item tagged `seconds` of the picker of `field`, as choosing it
// in the picker's menu does. An error text, or empty.
std::string probeChoose(QObject* page, const std::string& field, const json::Json& seconds) {
  if (probeAlertOpen(page)) return "the page's alert is open";
  auto* row = qobject_cast<QQuickItem*>(probeFind(page, QString::fromStdString("picker_" + field)));
  if (!row || !row->isVisible()) return "no picker " + field;
  QQuickItem* picker = probeUsable(probeFind(row, QStringLiteral("picker")));
  if (!picker) return "the picker " + field + " is disabled";
  const QVariantList items = row->property("items").toList();
  for (int index = 0; index < items.size(); ++index) {
    const QVariantMap item = items[index].toMap();
    if (probeTag(item.value("tag")) != seconds) continue;
    if (!item.value("enabled").toBool()) return "that item is disabled";
    QMetaObject::invokeMethod(picker, "activated", Q_ARG(int, index));
    return {};
  }
  return "the picker " + field + " has no item of " + seconds.dump() + " s";
}

// Clicks the button named `name`.
std::string probePress(QObject* page, const std::string& name) {
  QQuickItem* button = probeUsable(probeFind(page, QString::fromStdString(name)));
  if (!button) return "no usable item " + name;
  if (!QMetaObject::invokeMethod(button, "clicked")) return name + " cannot be clicked";
  return {};
}

}  // namespace

MacPowerSettingsPanelProbe::MacPowerSettingsPanelProbe(QQuickItem& page)
    : QObject(&page), page_(&page), server_(std::make_unique<QLocalServer>()) {
  // Queued: the page's bindings take the change first.
  if (auto* state = page.findChild<MacPowerSettingsPanelState*>()) {
    for (auto signal : {&MacPowerSettingsPanelState::changed, &MacPowerSettingsPanelState::editorChanged}) {
      connect(state, signal, this, &MacPowerSettingsPanelProbe::sendChanges, Qt::QueuedConnection);
    }
  }
  connect(&page, &QQuickItem::windowChanged, this, &MacPowerSettingsPanelProbe::followWindow);
  followWindow();
}

void MacPowerSettingsPanelProbe::followWindow() {
  disconnect(frames_);
  if (!page_ || !page_->window()) return;
  // Frames may be swapped on the render thread: looked at on this one.
  frames_ = connect(page_->window(), &QQuickWindow::frameSwapped, this, &MacPowerSettingsPanelProbe::sendChanges,
                    Qt::QueuedConnection);
}

void MacPowerSettingsPanelProbe::sendChanges() {
  std::erase_if(watchers_, [](const Watcher& watcher) { return !watcher.client; });
  if (watchers_.empty() || !page_) return;
  const std::string line = json::Json{{"page", probePage(page_)}}.dump();
  for (Watcher& watcher : watchers_) {
    if (watcher.last == line) continue;
    watcher.last = line;
    watcher.client->write(QByteArray::fromStdString(line + "\n"));
  }
}

MacPowerSettingsPanelProbe::~MacPowerSettingsPanelProbe() { server_->close(); }

Expected<MacPowerSettingsPanelProbe*> MacPowerSettingsPanelProbe::listen(QQuickItem& page, const std::string& path) {
  auto* probe = new MacPowerSettingsPanelProbe(page);
  probe->server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!probe->server_->listen(QString::fromStdString(path))) {
    const std::string reason = probe->server_->errorString().toStdString();
    delete probe;
    return Unexpected{"The Mac settings page's test hook cannot listen at " + path + ": " + reason};
  }
  connect(probe->server_.get(), &QLocalServer::newConnection, probe, [probe] {
    while (QLocalSocket* client = probe->server_->nextPendingConnection()) probe->serve(client);
  });
  return probe;
}

void MacPowerSettingsPanelProbe::serve(QLocalSocket* client) {
  client->setParent(this);
  connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
  connect(client, &QLocalSocket::readyRead, this, [this, client] {
    while (client->canReadLine()) {
      const std::string line = client->readLine(kProbeLineLimit).toStdString();
      client->write(QByteArray::fromStdString(answer(client, line) + "\n"));
    }
    if (client->bytesAvailable() > kProbeLineLimit) client->disconnectFromServer();
  });
}

std::string MacPowerSettingsPanelProbe::answer(QLocalSocket* client, const std::string& line) {
  if (!page_) return json::Json{{"ok", false}, {"error", "the page is gone"}}.dump();
  const auto request = json::Json::parse(line, nullptr, /*allow_exceptions=*/false);
  std::string error;
  const std::string action = request.is_object() && request.value("action", json::Json()).is_string()
                                 ? request["action"].get<std::string>()
                                 : std::string();
  if (action == "choose" && request.value("picker", json::Json()).is_string() && request.contains("seconds") &&
      (request["seconds"].is_null() || request["seconds"].is_number_integer())) {
    error = probeChoose(page_, request["picker"].get<std::string>(), request["seconds"]);
  } else if (action == "press" && request.value("item", json::Json()).is_string()) {
    error = probePress(page_, request["item"].get<std::string>());
  } else if (action == "watch") {
    watchers_.push_back(Watcher{client, json::Json{{"page", probePage(page_)}}.dump()});
  } else if (action != "read") {
    error = "not a request of the page's test hook";
  }
  json::Json reply = {{"ok", error.empty()}};
  if (!error.empty()) reply["error"] = error;
  // The page as it is after the action's own reactions on this turn.
  reply["page"] = probePage(page_);
  return reply.dump();
}

}  // namespace tw

#include "moc_mac_power_settings_panel_probe.cpp"
