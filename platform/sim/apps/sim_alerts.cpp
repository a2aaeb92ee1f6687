#include "platform/sim/apps/sim_alerts.hpp"

#include <unistd.h>

#include <QTimer>

#include "platform/runtime/crypto/secret_bytes.hpp"
#include "platform/runtime/files/private_directory.hpp"
#include "platform/sim/state/answer_channel.hpp"
#include "platform/sim/state/process_owner.hpp"
#include "platform/sim/state/state_file.hpp"
#include "platform/sim/state/transaction.hpp"

namespace tw::platform::sim {

namespace {

// How long the program waits for an answer's line once connected.
constexpr int kAlertRequestWaitMs = 5'000;

std::string alertFacility(const std::string& id) { return "alerts/" + id; }

json::Json controlsRecord(const PanelControls& controls) {
  json::Json buttons = json::Json::array();
  for (const auto& button : controls.buttons) buttons.push_back({{"title", button.title}, {"enabled", button.enabled}});
  json::Json fields = json::Json::array();
  for (const auto& field : controls.fields) fields.push_back({{"label", field.label}, {"secure", field.secure}});
  json::Json switches = json::Json::array();
  for (const auto& item : controls.switches) switches.push_back({{"title", item.title}, {"on", item.on}});
  return {{"message", controls.message},
          {"informativeText", controls.informativeText},
          {"buttons", std::move(buttons)},
          {"hasField", !controls.fields.empty()},
          {"fields", std::move(fields)},
          {"switches", std::move(switches)},
          {"note", controls.note}};
}

// The answer's JSON line, and back: the texts travel only over the socket.
std::string answerLine(const AlertAnswer& answer) {
  json::Json fields = json::Json::array();
  for (const auto& [label, text] : answer.fields) fields.push_back({label, text});
  json::Json switches = json::Json::array();
  for (const auto& [label, on] : answer.switches) switches.push_back({label, on});
  json::Json request = {{"button", answer.button}, {"fields", std::move(fields)}, {"switches", std::move(switches)}};
  std::string line = request.dump(-1, ' ', false, json::Json::error_handler_t::replace);
  for (auto& field : request["fields"]) crypto::wipeSecret(field[1].get_ref<std::string&>());
  return line;
}

Expected<void, std::string> readAnswer(const std::string& line, AlertAnswer& answer) {
  json::Json request = json::Json::parse(line, nullptr, /*allow_exceptions=*/false);
  const auto wipe = [&request] {
    if (!request.is_object() || !request["fields"].is_array()) return;
    for (auto& field : request["fields"]) {
      if (field.is_array() && field.size() == 2 && field[1].is_string()) {
        crypto::wipeSecret(field[1].get_ref<std::string&>());
      }
    }
  };
  const bool shaped = request.is_object() && request["button"].is_string() && request["fields"].is_array() &&
                      request["switches"].is_array();
  if (!shaped) {
    wipe();
    return Unexpected{std::string("a malformed answer")};
  }
  answer.button = request["button"].get<std::string>();
  for (const auto& field : request["fields"]) {
    if (!field.is_array() || field.size() != 2 || !field[0].is_string() || !field[1].is_string()) {
      wipe();
      return Unexpected{std::string("a malformed field")};
    }
    answer.fields.emplace_back(field[0].get<std::string>(), field[1].get<std::string>());
  }
  for (const auto& item : request["switches"]) {
    if (!item.is_array() || item.size() != 2 || !item[0].is_string() || !item[1].is_boolean()) {
      wipe();
      return Unexpected{std::string("a malformed switch")};
    }
    answer.switches.emplace_back(item[0].get<std::string>(), item[1].get<bool>());
  }
  wipe();
  return {};
}

class SimPresentedPanel final : public PresentedPanel {
 public:
  SimPresentedPanel(SimHome home, AnswerablePanel& panel, std::string kind, std::function<void()> closed)
      : home_(std::move(home)), panel_(panel), kind_(std::move(kind)), closed_(std::move(closed)) {}

  ~SimPresentedPanel() override { withdraw(); }

  Expected<void, std::string> open() {
    id_ = newShownID();
    const auto start = stableStartOf(::getpid());
    if (!start) return Unexpected{std::string("this process cannot be named")};
    start_ = *start;
    if (auto listening = listener_.listen(home_, "alerts", id_, [this] { serveOne(); }); !listening) return listening;
    if (auto made = makePrivateDirectory(home_.path("alerts")); !made) return Unexpected{made.error()};
    if (auto written = write(/*creating=*/true); !written) return written;
    recorded_ = true;
    return {};
  }

  const std::string& id() const override { return id_; }

  void refresh() override {
    if (recorded_) (void)write(/*creating=*/false);
  }

 private:
  Expected<void, std::string> write(bool creating) {
    auto transaction = Transaction::begin(home_);
    if (!transaction) return Unexpected{transaction.error()};
    json::Json record = shownRecord(home_, id_, start_);
    record["kind"] = kind_;
    record.update(controlsRecord(panel_.controls()));
    if (!creating && transaction->has(alertFacility(id_))) {
      auto existing = transaction->edit(alertFacility(id_));
      if (!existing) return Unexpected{existing.error()};
      record["generation"] = (**existing)["generation"];
      record["openedAt"] = (**existing)["openedAt"];
      **existing = std::move(record);
    } else {
      transaction->create(alertFacility(id_), std::move(record));
    }
    if (auto committed = transaction->commit(); !committed) return Unexpected{committed.error()};
    return {};
  }

  void withdraw() {
    listener_.close();
    if (!recorded_) return;
    recorded_ = false;
    removeShownRecord(home_, "alerts", id_);
  }

  // One answer per connection: read its line, apply it, say what came of it.
  void serveOne() {
    UniqueFd connection = listener_.accept();
    if (!connection) return;
    auto line = readAnswerLine(connection.get(), kAlertRequestWaitMs);
    if (!line) return;
    AlertAnswer answer;
    auto read = readAnswer(*line, answer);
    crypto::wipeSecret(*line);
    Expected<bool, std::string> outcome = read ? panel_.answer(answer) : Expected<bool, std::string>(Unexpected{read.error()});
    if (outcome && *outcome) {
      withdraw();
    } else if (outcome) {
      refresh();  // a step that keeps the sheet open: its controls as they are now
    }
    const json::Json reply = outcome ? json::Json{{"ok", true}, {"closed", *outcome}}
                                     : json::Json{{"ok", false}, {"error", outcome.error()}};
    (void)writeAnswerLine(connection.get(), reply.dump(-1, ' ', false, json::Json::error_handler_t::replace));
    if (outcome && *outcome && closed_) {
      // Queued, so that whoever waits for the panel resumes from the loop,
      // never from inside this notifier's call.
      // A panel withdrawn before then tells no one.
      QTimer::singleShot(0, context_.get(), [closed = closed_] { closed(); });
    }
  }

  SimHome home_;
  AnswerablePanel& panel_;
  std::string kind_;
  std::function<void()> closed_;
  std::string id_;
  std::string start_;
  AnswerListener listener_;
  std::unique_ptr<QObject> context_ = std::make_unique<QObject>();
  bool recorded_ = false;
};

}  // namespace

bool isAlertID(std::string_view text) { return isShownID(text); }

Expected<std::unique_ptr<PresentedPanel>, std::string> presentSimPanel(const SimHome& home, AnswerablePanel& panel,
                                                                      std::string_view kind,
                                                                      std::function<void()> closed) {
  auto presented = std::make_unique<SimPresentedPanel>(home, panel, std::string(kind), std::move(closed));
  if (auto opened = presented->open(); !opened) return Unexpected{opened.error()};
  return std::unique_ptr<PresentedPanel>(std::move(presented));
}

namespace {

// Every open panel, whatever its kind.
Expected<std::vector<json::Json>> openPanels(const SimHome& home) { return openShownRecords(home, "alerts"); }

}  // namespace

Expected<std::vector<json::Json>> openAlerts(const SimHome& home) {
  auto open = openPanels(home);
  if (!open) return open;
  // A window's menus travel as panels too; they are no alert.
  std::erase_if(*open, [](const json::Json& record) { return record.value("kind", "") == "menu"; });
  return open;
}

Expected<std::vector<json::Json>> openPanelsOfKind(const SimHome& home, std::string_view kind) {
  auto open = openPanels(home);
  if (!open) return open;
  std::erase_if(*open, [kind](const json::Json& record) { return record.value("kind", "") != kind; });
  return open;
}

Expected<bool, std::string> answerSimAlert(const SimHome& home, const std::string& id, const AlertAnswer& answer) {
  auto shown = connectToShown(home, "alerts", id, "alert");
  if (!shown) return Unexpected{shown.error()};
  auto reply = exchangeAnswer(shown->fd.get(), answerLine(answer), "alert", id);
  if (!reply) return Unexpected{reply.error()};
  return reply->value("closed", true);
}

}  // namespace tw::platform::sim

namespace tw::platform {

Expected<std::unique_ptr<PresentedPanel>, std::string> PresentedPanel::present(AnswerablePanel& panel,
                                                                              std::string_view kind,
                                                                              std::function<void()> closed) {
  const auto home = sim::SimHome::ofThisProcess();
  if (!home || !home->folderExists()) return Unexpected{std::string("no simulated Mac to show it on")};
  return sim::presentSimPanel(*home, panel, kind, std::move(closed));
}

}  // namespace tw::platform
