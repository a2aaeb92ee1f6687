#include "platform/sim/sim_input.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/errno_message.hpp"
#include "platform/local_socket.hpp"
#include "platform/private_directory.hpp"
#include "platform/run_folder.hpp"
#include "platform/sim/process_owner.hpp"
#include "platform/sim/state_file.hpp"

namespace tw::platform::sim {

namespace {

constexpr size_t kInputDatagramLimit = 64 * 1024;

}  // namespace

json::Json initialInputDocument() {
  return {{"schema", kStateSchema},    {"generation", 0},
          {"taps", json::Json::array()}, {"hidManagers", json::Json::array()},
          {"tapTimeoutMs", 1000},        {"hidDevices", json::Json::array()},
          {"multitouch", {{"devices", json::Json::array()}}}, {"multitouchClients", json::Json::array()},
          {"globalMonitors", json::Json::array()}};
}

Expected<json::Json*> editInput(Transaction& transaction) {
  if (!transaction.has("input")) transaction.create("input", initialInputDocument());
  auto document = transaction.edit("input");
  if (!document) return document;
  for (const char* list : {"taps", "hidManagers", "multitouchClients", "globalMonitors"}) sweepEndedOwners((**document)[list]);
  return document;
}

void withdrawInputRegistration(const SimHome& home, const char* list, const std::string& id) {
  auto transaction = Transaction::begin(home);
  if (!transaction) return;
  auto input = editInput(*transaction);
  if (!input) return;
  json::Json kept = json::Json::array();
  for (const auto& registration : (**input)[list]) {
    if (registration.value("id", std::string()) != id) kept.push_back(registration);
  }
  (**input)[list] = std::move(kept);
  (void)transaction->commit();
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

}  // namespace tw::platform::sim
