#include "platform/sim/state/answer_channel.hpp"

#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <span>

#include "platform/runtime/crypto/secret_bytes.hpp"
#include "platform/runtime/files/private_directory.hpp"
#include "platform/runtime/files/run_folder.hpp"
#include "platform/runtime/processes/errno_message.hpp"
#include "platform/runtime/processes/local_socket.hpp"
#include "platform/sim/state/process_owner.hpp"
#include "platform/sim/state/sim_clock.hpp"
#include "platform/sim/state/state_file.hpp"
#include "platform/sim/state/transaction.hpp"

namespace tw::platform::sim {

namespace {

constexpr size_t kAnswerLineLimit = 64 * 1024;
// How long a writer waits for the other end to take a line.
constexpr int kAnswerWriteWaitMs = 5'000;
// How long the answering side waits for the program's word: the program
// answers from its event loop, which a modal alert keeps running.
constexpr int kAnswerReplyWaitMs = 15'000;

std::string shownFacility(std::string_view folder, const std::string& id) { return std::string(folder) + "/" + id; }

}  // namespace

bool isShownID(std::string_view text) {
  const auto dash = text.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == text.size() || text.size() > 32) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i != dash && (text[i] < '0' || text[i] > '9')) return false;
  }
  return true;
}

std::string newShownID() {
  static std::atomic<uint64_t> counter{0};
  return std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

json::Json shownRecord(const SimHome& home, const std::string& id, const std::string& start) {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  const double openedAt = std::chrono::duration<double>(SimClock(home).wallNow()).count();
  return {{"schema", kStateSchema},
          {"generation", 0},
          {"id", id},
          {"program", error ? std::string("unknown") : exe.filename().string()},
          {"pid", ::getpid()},
          {"start", start},
          {"openedAt", openedAt}};
}

AnswerListener::AnswerListener() = default;

AnswerListener::~AnswerListener() { close(); }

Expected<void, std::string> AnswerListener::listen(const SimHome& home, std::string_view folder,
                                                  const std::string& id, std::function<void()> serve) {
  close();
  auto run = runFolder(home.home());
  if (!run) return Unexpected{run.error()};
  const std::string sockets = *run + "/" + std::string(folder);
  if (auto made = makePrivateDirectory(sockets); !made) return Unexpected{made.error()};
  const std::string path = sockets + "/" + id + ".sock";
  const auto address = localSocketAddress(path);
  if (!address) return Unexpected{"the socket path is too long: " + path};
  UniqueFd fd = localStreamSocket();
  if (!fd) return Unexpected{errnoMessage("socket", path, errno)};
  ::unlink(path.c_str());  // a program of this id that ended
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address->storage), address->length) != 0 ||
      ::listen(fd.get(), 4) != 0) {
    return Unexpected{errnoMessage("bind", path, errno)};
  }
  fd_ = std::move(fd);
  path_ = path;
  notifier_ = std::make_unique<QSocketNotifier>(fd_.get(), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), std::move(serve));
  return {};
}

UniqueFd AnswerListener::accept() const {
  UniqueFd connection(acceptLocal(fd_.get()));
  if (!connection) return connection;
  // Only the person at this Mac's own account answers.
  const auto peer = peerCredentials(connection.get());
  if (!peer || peer->uid != ::geteuid()) return UniqueFd();
  return connection;
}

void AnswerListener::close() {
  if (notifier_) {
    // This may run inside the notifier's own call: it goes once that returns.
    notifier_->setEnabled(false);
    QObject::disconnect(notifier_.get(), nullptr, nullptr, nullptr);
    notifier_.release()->deleteLater();
  }
  if (fd_) {
    fd_.reset();
    ::unlink(path_.c_str());
  }
}

void removeShownRecord(const SimHome& home, std::string_view folder, const std::string& id) {
  if (auto transaction = Transaction::begin(home)) {
    transaction->remove(shownFacility(folder, id));
    (void)transaction->commit();
  }
}

Expected<std::string> readAnswerLine(int fd, int timeoutMs) {
  std::string line;
  char buffer[4096];
  for (int waited = 0;;) {
    const auto end = line.find('\n');
    if (end != std::string::npos) {
      line.resize(end);
      return line;
    }
    if (line.size() > kAnswerLineLimit) {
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

bool writeAnswerLine(int fd, std::string line) {
  line += '\n';
  size_t sent = 0;
  while (sent < line.size()) {
    if (waitForSocket(fd, /*writing=*/true, kAnswerWriteWaitMs) != SocketWait::ready) break;
    const ssize_t count = moveSome(fd, line.data() + sent, line.size() - sent, /*writing=*/true);
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (count <= 0) break;
    sent += static_cast<size_t>(count);
  }
  const bool whole = sent == line.size();
  crypto::wipeSecret(line);
  return whole;
}

Expected<std::vector<json::Json>> openShownRecords(const SimHome& home, std::string_view folder) {
  std::vector<std::string> ids;
  if (DIR* listing = ::opendir(home.path(folder).c_str())) {
    while (const dirent* entry = ::readdir(listing)) {
      std::string name = entry->d_name;
      if (name.size() > 5 && name.ends_with(".json") && isShownID(name.substr(0, name.size() - 5))) {
        ids.push_back(name.substr(0, name.size() - 5));
      }
    }
    ::closedir(listing);
  }
  std::vector<json::Json> open;
  std::vector<std::string> ended;
  for (const auto& id : ids) {
    auto record = readStateFile(home.path(shownFacility(folder, id) + ".json"));
    if (!record) continue;  // withdrawn meanwhile, or not the Mac's own file
    if (recordOwnerAlive(*record)) {
      open.push_back(std::move(*record));
    } else {
      ended.push_back(id);
    }
  }
  if (!ended.empty()) {
    auto transaction = Transaction::begin(home);
    if (!transaction) return Unexpected{transaction.error()};
    for (const auto& id : ended) {
      auto record = transaction->read(shownFacility(folder, id));
      if (record && !recordOwnerAlive(**record)) transaction->remove(shownFacility(folder, id));
    }
    if (auto committed = transaction->commit(); !committed) return Unexpected{committed.error()};
    if (auto run = runFolderPath(home.home())) {
      for (const auto& id : ended) ::unlink((*run + "/" + std::string(folder) + "/" + id + ".sock").c_str());
    }
  }
  std::sort(open.begin(), open.end(), [](const json::Json& a, const json::Json& b) {
    return std::pair(a.value("openedAt", 0.0), a.value("id", std::string())) <
           std::pair(b.value("openedAt", 0.0), b.value("id", std::string()));
  });
  return open;
}

Expected<ShownConnection, std::string> connectToShown(const SimHome& home, std::string_view folder,
                                                     const std::string& id, std::string_view what) {
  const std::string name = std::string(what) + " " + id;
  if (!isShownID(id)) return Unexpected{"no " + name};
  auto record = readStateFile(home.path(shownFacility(folder, id) + ".json"));
  if (!record || !recordOwnerAlive(*record)) return Unexpected{"no " + name + ": it is no longer open"};
  auto run = runFolderPath(home.home());
  if (!run) return Unexpected{run.error()};
  const auto address = localSocketAddress(*run + "/" + std::string(folder) + "/" + id + ".sock");
  if (!address) return Unexpected{"no " + name};
  UniqueFd connection = localStreamSocket();
  if (!connection) return Unexpected{errnoMessage("socket", id, errno)};
  if (connectLocal(connection.get(), *address) != 0) return Unexpected{"no " + name + ": it is no longer open"};
  // Only a program of this user takes the answer, secrets and all.
  const auto peer = peerCredentials(connection.get());
  if (!peer || peer->uid != ::geteuid() || static_cast<uint64_t>(peer->pid) != countOf((*record)["pid"])) {
    return Unexpected{name + " is not shown by the program that recorded it"};
  }
  return ShownConnection{std::move(connection), std::move(*record)};
}

Expected<json::Json, std::string> exchangeAnswer(int connection, std::string request, std::string_view what,
                                                 const std::string& id) {
  const std::string name = std::string(what) + " " + id;
  if (!writeAnswerLine(connection, std::move(request))) return Unexpected{name + " took no answer"};
  auto line = readAnswerLine(connection, kAnswerReplyWaitMs);
  if (!line) return Unexpected{name + " did not answer: " + line.error()};
  json::Json reply = json::Json::parse(*line, nullptr, /*allow_exceptions=*/false);
  if (!reply.is_object() || !reply["ok"].is_boolean()) return Unexpected{name + " answered malformed"};
  if (!reply["ok"].get<bool>()) return Unexpected{reply.value("error", std::string("refused"))};
  return reply;
}

}  // namespace tw::platform::sim
