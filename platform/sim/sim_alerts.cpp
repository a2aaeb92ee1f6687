#include "platform/sim/sim_alerts.hpp"

#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>

#include "platform/crypto/secret_bytes.hpp"
#include "platform/errno_message.hpp"
#include "platform/local_socket.hpp"
#include "platform/private_directory.hpp"
#include "platform/run_folder.hpp"
#include "platform/sim/process_owner.hpp"
#include "platform/sim/sim_clock.hpp"
#include "platform/sim/state_file.hpp"
#include "platform/sim/transaction.hpp"

namespace tw::platform::sim {

namespace {

constexpr size_t kAlertLineLimit = 64 * 1024;
// How long either end waits for the other's line: the program answers from
// its event loop, which a modal alert keeps running.
constexpr int kAlertRequestWaitMs = 5'000;
constexpr int kAlertReplyWaitMs = 15'000;

std::string alertFacility(const std::string& id) { return "alerts/" + id; }

Expected<std::string> alertSocketFolder(const SimHome& home) {
  auto run = runFolder(home.home());
  if (!run) return run;
  const std::string folder = *run + "/alerts";
  if (auto made = makePrivateDirectory(folder); !made) return Unexpected{made.error()};
  return folder;
}

// One line from `fd`, at most `limit` bytes before its line feed, within
// `timeoutMs` in all; the caller wipes it.
Expected<std::string> readAlertLine(int fd, int timeoutMs) {
  std::string line;
  char buffer[4096];
  for (int waited = 0;;) {
    const auto end = line.find('\n');
    if (end != std::string::npos) {
      line.resize(end);
      return line;
    }
    if (line.size() > kAlertLineLimit) {
      crypto::wipeSecret(line);
      return Unexpected{std::string("the line is too long")};
    }
    const auto wait = waitForSocket(fd, /*writing=*/false, 50);
    if (wait == SocketWait::timedOut) {
      waited += 50;
      if (waited >= timeoutMs) {
        crypto::wipeSecret(line);
        return Unexpected{std::string("no answer in time")};
      }
      continue;
    }
    if (wait == SocketWait::interrupted) continue;
    const ssize_t count = moveSome(fd, buffer, sizeof(buffer), /*writing=*/false);
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (count <= 0) {
      crypto::wipeSecret(line);
      return Unexpected{std::string("the connection ended")};
    }
    line.append(buffer, static_cast<size_t>(count));
    crypto::wipeSecret(std::span(reinterpret_cast<uint8_t*>(buffer), sizeof(buffer)));
  }
}

bool writeAlertLine(int fd, std::string line) {
  line += '\n';
  size_t sent = 0;
  while (sent < line.size()) {
    if (waitForSocket(fd, /*writing=*/true, kAlertRequestWaitMs) != SocketWait::ready) break;
    const ssize_t count = moveSome(fd, line.data() + sent, line.size() - sent, /*writing=*/true);
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (count <= 0) break;
    sent += static_cast<size_t>(count);
  }
  const bool whole = sent == line.size();
  crypto::wipeSecret(line);
  return whole;
}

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

std::string programName() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string("unknown") : exe.filename().string();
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
    static std::atomic<uint64_t> counter{0};
    id_ = std::to_string(::getpid()) + "-" + std::to_string(++counter);
    const auto start = stableStartOf(::getpid());
    if (!start) return Unexpected{std::string("this process cannot be named")};
    start_ = *start;
    auto folder = alertSocketFolder(home_);
    if (!folder) return Unexpected{folder.error()};
    socketPath_ = *folder + "/" + id_ + ".sock";
    const auto address = localSocketAddress(socketPath_);
    if (!address) return Unexpected{"the alert's socket path is too long: " + socketPath_};
    listener_ = localStreamSocket();
    if (!listener_) return Unexpected{errnoMessage("socket", socketPath_, errno)};
    ::unlink(socketPath_.c_str());  // a program of this id that ended
    if (::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address->storage), address->length) != 0 ||
        ::listen(listener_.get(), 4) != 0) {
      return Unexpected{errnoMessage("bind", socketPath_, errno)};
    }
    if (auto made = makePrivateDirectory(home_.path("alerts")); !made) return Unexpected{made.error()};
    if (auto written = write(/*creating=*/true); !written) return written;
    recorded_ = true;
    notifier_ = std::make_unique<QSocketNotifier>(listener_.get(), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { serveOne(); });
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
    json::Json record = {{"schema", kStateSchema}, {"generation", 0},       {"id", id_},
                         {"kind", kind_},          {"program", programName()}, {"pid", ::getpid()},
                         {"start", start_},        {"openedAt", openedAt()}};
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

  // In the Mac's own wall time, as every time of its state.
  double openedAt() const { return std::chrono::duration<double>(SimClock(home_).wallNow()).count(); }

  void withdraw() {
    if (notifier_) {
      // This may run inside the notifier's own call: it goes once that returns.
      notifier_->setEnabled(false);
      QObject::disconnect(notifier_.get(), nullptr, nullptr, nullptr);
      notifier_.release()->deleteLater();
    }
    if (listener_) {
      listener_.reset();
      ::unlink(socketPath_.c_str());
    }
    if (!recorded_) return;
    recorded_ = false;
    if (auto transaction = Transaction::begin(home_)) {
      transaction->remove(alertFacility(id_));
      (void)transaction->commit();
    }
  }

  // One answer per connection: read its line, apply it, say what came of it.
  void serveOne() {
    UniqueFd connection(acceptLocal(listener_.get()));
    if (!connection) return;
    const auto peer = peerCredentials(connection.get());
    if (!peer || peer->uid != ::geteuid()) return;  // only the person at this Mac's own account answers
    auto line = readAlertLine(connection.get(), kAlertRequestWaitMs);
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
    (void)writeAlertLine(connection.get(), reply.dump(-1, ' ', false, json::Json::error_handler_t::replace));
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
  std::string socketPath_;
  UniqueFd listener_;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::unique_ptr<QObject> context_ = std::make_unique<QObject>();
  bool recorded_ = false;
};

}  // namespace

bool isAlertID(std::string_view text) {
  const auto dash = text.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == text.size() || text.size() > 32) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i != dash && (text[i] < '0' || text[i] > '9')) return false;
  }
  return true;
}

Expected<std::unique_ptr<PresentedPanel>, std::string> presentSimPanel(const SimHome& home, AnswerablePanel& panel,
                                                                      std::string_view kind,
                                                                      std::function<void()> closed) {
  auto presented = std::make_unique<SimPresentedPanel>(home, panel, std::string(kind), std::move(closed));
  if (auto opened = presented->open(); !opened) return Unexpected{opened.error()};
  return std::unique_ptr<PresentedPanel>(std::move(presented));
}

namespace {

// Every open panel, whatever its kind.
Expected<std::vector<json::Json>> openPanels(const SimHome& home) {
  std::vector<std::string> ids;
  if (DIR* folder = ::opendir(home.path("alerts").c_str())) {
    while (const dirent* entry = ::readdir(folder)) {
      std::string name = entry->d_name;
      if (name.size() > 5 && name.ends_with(".json") && isAlertID(name.substr(0, name.size() - 5))) {
        ids.push_back(name.substr(0, name.size() - 5));
      }
    }
    ::closedir(folder);
  }
  std::vector<json::Json> open;
  std::vector<std::string> ended;
  for (const auto& id : ids) {
    auto record = readStateFile(home.path(alertFacility(id) + ".json"));
    if (!record) continue;  // withdrawn meanwhile, or not the Mac's own file
    if (recordOwnerAlive(*record)) {
      open.push_back(std::move(*record));
    } else {
      ended.push_back(id);
    }
  }
  if (!ended.empty()) {
    // Nothing can ever read an answer to these: their programs have ended.
    auto transaction = Transaction::begin(home);
    if (!transaction) return Unexpected{transaction.error()};
    for (const auto& id : ended) {
      auto record = transaction->read(alertFacility(id));
      if (record && !recordOwnerAlive(**record)) transaction->remove(alertFacility(id));
    }
    if (auto committed = transaction->commit(); !committed) return Unexpected{committed.error()};
    if (auto run = runFolderPath(home.home())) {
      for (const auto& id : ended) ::unlink((*run + "/alerts/" + id + ".sock").c_str());
    }
  }
  std::sort(open.begin(), open.end(), [](const json::Json& a, const json::Json& b) {
    return std::pair(a.value("openedAt", 0.0), a.value("id", std::string())) <
           std::pair(b.value("openedAt", 0.0), b.value("id", std::string()));
  });
  return open;
}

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
  if (!isAlertID(id)) return Unexpected{"no alert " + id};
  auto record = readStateFile(home.path(alertFacility(id) + ".json"));
  if (!record || !recordOwnerAlive(*record)) return Unexpected{"no alert " + id + ": it is no longer open"};
  auto run = runFolderPath(home.home());
  if (!run) return Unexpected{run.error()};
  const auto address = localSocketAddress(*run + "/alerts/" + id + ".sock");
  if (!address) return Unexpected{"no alert " + id};
  UniqueFd connection = localStreamSocket();
  if (!connection) return Unexpected{errnoMessage("socket", id, errno)};
  if (connectLocal(connection.get(), *address) != 0) return Unexpected{"no alert " + id + ": it is no longer open"};
  // Only a program of this user can take the answer, password and all.
  const auto peer = peerCredentials(connection.get());
  if (!peer || peer->uid != ::geteuid() || static_cast<uint64_t>(peer->pid) != countOf((*record)["pid"])) {
    return Unexpected{"alert " + id + " is not shown by the program that recorded it"};
  }
  if (!writeAlertLine(connection.get(), answerLine(answer))) return Unexpected{"alert " + id + " took no answer"};
  auto line = readAlertLine(connection.get(), kAlertReplyWaitMs);
  if (!line) return Unexpected{"alert " + id + " did not answer: " + line.error()};
  const json::Json reply = json::Json::parse(*line, nullptr, /*allow_exceptions=*/false);
  if (!reply.is_object() || !reply["ok"].is_boolean()) return Unexpected{"alert " + id + " answered malformed"};
  if (!reply["ok"].get<bool>()) return Unexpected{reply.value("error", std::string("refused"))};
  return reply.value("closed", true);
}

}  // namespace tw::platform::sim
