#include "platform/sim/input/sim_input.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <string_view>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/runtime/files/private_directory.hpp"
#include "platform/runtime/files/run_folder.hpp"
#include "platform/runtime/processes/errno_message.hpp"
#include "platform/runtime/processes/local_socket.hpp"
#include "platform/sim/state/process_owner.hpp"
#include "platform/sim/state/state_file.hpp"

namespace tw::platform::sim {

namespace {

constexpr size_t kInputDatagramLimit = 64 * 1024;

}  // namespace

json::Json initialInputDocument() {
  return {{"schema", kStateSchema},    {"generation", 0},
          {"taps", json::Json::array()}, {"hidManagers", json::Json::array()},
          {"tapTimeoutMs", 1000},        {"hidDevices", json::Json::array()},
          {"multitouch", {{"devices", json::Json::array()}}}, {"multitouchClients", json::Json::array()},
          {"hotKeys", json::Json::array()}, {"taken", json::Json::array()},
          {"modifiers", 0},              {"pointer", {{"x", 0.0}, {"y", 0.0}}},
          {"globalMonitors", json::Json::array()}};
}

Expected<json::Json*> editInput(Transaction& transaction) {
  if (!transaction.has("input")) transaction.create("input", initialInputDocument());
  auto document = transaction.edit("input");
  if (!document) return document;
  for (const char* list : {"taps", "hidManagers", "multitouchClients", "hotKeys", "globalMonitors"}) sweepEndedOwners((**document)[list]);
  // Made by the first arrival watch only.
  if ((*document)->contains("deviceArrivals")) sweepEndedOwners((**document)["deviceArrivals"]);
  if (!(**document)["taken"].is_array()) (**document)["taken"] = json::Json::array();
  return document;
}

void withdrawInputEntry(const SimHome& home, const char* list, const char* field, const std::string& value) {
  auto transaction = Transaction::begin(home);
  if (!transaction) return;
  auto input = editInput(*transaction);
  if (!input) return;
  json::Json kept = json::Json::array();
  for (const auto& entry : (**input)[list]) {
    if (entry.value(field, std::string()) != value) kept.push_back(entry);
  }
  (**input)[list] = std::move(kept);
  (void)transaction->commit();
}

void enableInputTap(const SimHome& home, const std::string& id) {
  auto transaction = Transaction::begin(home);
  if (!transaction) return;
  auto input = editInput(*transaction);
  if (!input) return;
  bool changed = false;
  for (auto& tap : (**input)["taps"]) {
    if (tap.value("id", std::string()) != id || tap.value("enabled", true)) continue;
    tap["enabled"] = true;
    tap["disabledBy"] = nullptr;
    changed = true;
  }
  if (changed) (void)transaction->commit();
}

bool heldInInput(const json::Json& input, const char* list, int64_t number) {
  const auto held = input.find(list);
  if (held == input.end() || !held->is_array()) return false;
  return std::any_of(held->begin(), held->end(),
                     [&](const json::Json& entry) { return entry.is_number_integer() && entry.get<int64_t>() == number; });
}

void setHeldInInput(json::Json& input, const char* list, int64_t number, bool down) {
  json::Json kept = json::Json::array();
  for (const auto& entry : input.value(list, json::Json::array())) {
    if (entry.is_number_integer() && entry.get<int64_t>() != number) kept.push_back(entry);
  }
  if (down) kept.push_back(number);
  std::sort(kept.begin(), kept.end());
  input[list] = std::move(kept);
}

json::Json readInput(const SimHome& home) {
  auto document = readStateFile(home.path("input.json"));
  return document ? *document : initialInputDocument();
}

Expected<UniqueFd> bindInputSocket(const SimHome& home, const std::string& name, std::string& path) {
  auto run = runFolder(home.home());
  if (!run) return Unexpected{run.error()};
  const std::string folder = *run + "/input";
  if (auto made = makePrivateDirectory(folder); !made) return Unexpected{made.error()};
  path = folder + "/" + name + ".sock";
  const auto address = localSocketAddress(path);
  if (!address) return Unexpected{"the input socket path is too long: " + path};
  UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return Unexpected{errnoMessage("socket", path, errno)};
  ::unlink(path.c_str());
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address->storage), address->length) != 0) {
    return Unexpected{errnoMessage("bind", path, errno)};
  }
  return fd;
}

Expected<InputRegistration> registerInputListener(const SimHome& home, const char* list, const std::string& kind,
                                                  const json::Json& details) {
  const auto start = stableStartOf(::getpid());
  if (!start) return Unexpected{std::string("this process cannot be named")};
  static std::atomic<uint64_t> counter{0};
  InputRegistration registration;
  registration.id = kind + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
  auto socket = bindInputSocket(home, registration.id, registration.path);
  if (!socket) return Unexpected{socket.error()};
  registration.socket = std::move(*socket);
  auto transaction = Transaction::begin(home);
  if (!transaction) return Unexpected{transaction.error()};
  auto input = editInput(*transaction);
  if (!input) return Unexpected{input.error()};
  json::Json entry = {{"id", registration.id}, {"pid", ::getpid()}, {"start", *start}};
  entry.update(details);
  entry["socket"] = registration.path;
  (**input)[list].push_back(std::move(entry));
  if (auto committed = transaction->commit(); !committed) return Unexpected{committed.error()};
  return registration;
}

bool sendInputDatagram(const std::string& path, const json::Json& message) {
  const auto address = localSocketAddress(path);
  if (!address) return false;
  UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  const std::string text = message.dump();
  return ::sendto(fd.get(), text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                  reinterpret_cast<const sockaddr*>(&address->storage), address->length) ==
         static_cast<ssize_t>(text.size());
}

std::optional<json::Json> receiveInputDatagram(int fd) {
  std::string buffer(kInputDatagramLimit, '\0');
  const ssize_t count = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
  if (count <= 0) return std::nullopt;
  buffer.resize(static_cast<size_t>(count));
  json::Json message = json::Json::parse(buffer, nullptr, /*allow_exceptions=*/false);
  if (!message.is_object()) return json::Json::object();  // unreadable: taken, and ignored
  return message;
}

bool listensFor(const json::Json& tap, uint32_t type) {
  if (type >= 64) return true;  // the notices reach every tap
  const std::string text = tap.value("mask", std::string("0x0"));
  const uint64_t mask = std::strtoull(text.c_str(), nullptr, 16);
  return ((mask >> type) & 1) != 0;
}

namespace {

// Asks an active tap about one event and waits, at most the Mac's tap
// time-out, for its answer: "pass", "swallow" or "modified" with the changed
// event. A tap that does not answer in time is disabled and told so, and
// the event goes on.
json::Json askActiveTap(const SimHome& home, const json::Json& tap, json::Json tapEvent, int64_t timeoutMs) {
  static std::atomic<uint64_t> counter{0};
  const uint64_t sequence = ++counter;
  std::string path;
  auto reply = bindInputSocket(home, "answer-" + std::to_string(::getpid()) + "-" + std::to_string(sequence), path);
  if (!reply) return false;
  tapEvent["answerTo"] = path;
  tapEvent["sequence"] = sequence;
  std::optional<json::Json> verdict;
  if (sendInputDatagram(tap.value("socket", std::string()), tapEvent)) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!verdict) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd fd{reply->get(), POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
      while (const auto answer = receiveInputDatagram(reply->get())) {
        if (answer->value("sequence", uint64_t{0}) == sequence) verdict = *answer;
      }
    }
  }
  ::unlink(path.c_str());
  if (verdict) return *verdict;
  // No answer in time: the system disables the tap and tells its owner.
  const std::string id = tap.value("id", std::string());
  if (auto transaction = Transaction::begin(home)) {
    if (auto input = editInput(*transaction)) {
      for (auto& entry : (**input)["taps"]) {
        if (entry.value("id", std::string()) != id) continue;
        entry["enabled"] = false;
        entry["disabledBy"] = "timeout";
      }
      (void)transaction->commit();
    }
  }
  (void)sendInputDatagram(tap.value("socket", std::string()), {{"type", 0xFFFFFFFEu}});
  return {{"verdict", "pass"}};
}

// Takes a modified answer's type and location into `tapEvent`; false when
// the answer changes nothing the system reads.
bool takeChange(json::Json& tapEvent, const json::Json& answer) {
  const json::Json changed = answer.value("event", json::Json::object());
  if (!changed.is_object()) return false;
  bool taken = false;
  if (const auto type = changed.find("type"); type != changed.end() && type->is_number_unsigned()) {
    tapEvent["type"] = type->get<uint32_t>();
    taken = true;
  }
  for (const char* axis : {"x", "y"}) {
    if (const auto value = changed.find(axis); value != changed.end() && value->is_number()) {
      tapEvent[axis] = value->get<double>();
      taken = true;
    }
  }
  return taken;
}

// The taps in the order the system asks them: the HID location before the
// session's, and within each the head-inserted ones (newest first) before
// the tail-appended ones (oldest first).
std::vector<json::Json> tapsInOrder(const json::Json& input, TapEntry entry) {
  std::vector<json::Json> ordered;
  const auto taps = input.value("taps", json::Json::array());
  const auto at = [](const json::Json& tap, const char* location, const char* placement) {
    return tap.value("location", std::string("session")) == location &&
           tap.value("placement", std::string("head")) == placement;
  };
  for (const char* location : {"hid", "session"}) {
    if (entry == TapEntry::session && std::string_view(location) == "hid") continue;
    for (auto tap = taps.rbegin(); tap != taps.rend(); ++tap) {
      if (at(*tap, location, "head")) ordered.push_back(*tap);
    }
    for (const auto& tap : taps) {
      if (at(tap, location, "tail")) ordered.push_back(tap);
    }
  }
  return ordered;
}

}  // namespace

TapRoute routeThroughTaps(const SimHome& home, const json::Json& input, const std::vector<json::Json>& tapEvents,
                          TapEntry entry) {
  const int64_t timeoutMs = input.value("tapTimeoutMs", int64_t{1000});
  TapRoute out;
  out.route = json::Json::array();
  out.events = tapEvents;
  for (const auto& tap : tapsInOrder(input, entry)) {
    if (out.swallowed) break;
    if (!tap.value("enabled", true)) continue;
    const bool listenOnly = tap.value("listenOnly", true);
    std::string verdict = "notListening";
    for (auto& tapEvent : out.events) {
      if (!listensFor(tap, tapEvent.value("type", 0u))) continue;
      if (listenOnly) {
        if (sendInputDatagram(tap.value("socket", std::string()), tapEvent)) verdict = "pass";
        continue;
      }
      const json::Json answer = askActiveTap(home, tap, tapEvent, timeoutMs);
      const std::string said = answer.value("verdict", std::string("pass"));
      if (said == "swallow") {
        verdict = "swallow";
        out.swallowed = true;
      } else if (said == "modified" && takeChange(tapEvent, answer)) {
        verdict = "modified";
      } else if (verdict != "modified") {
        verdict = "pass";
      }
    }
    out.route.push_back({{"tap", tap.value("id", std::string())}, {"verdict", verdict}});
  }
  return out;
}

}  // namespace tw::platform::sim
