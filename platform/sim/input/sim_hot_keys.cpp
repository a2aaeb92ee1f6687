#include "platform/sim/input/sim_hot_keys.hpp"

#include <unistd.h>

#include <QSocketNotifier>
#include <algorithm>
#include <atomic>

#include "platform/sim/input/sim_input.hpp"
#include "platform/sim/state/faults.hpp"
#include "platform/sim/state/process_owner.hpp"
#include "platform/sim/state/transaction.hpp"

namespace tw::platform::sim {

// The "could not register" status the event manager answers for a
// registration it cannot make at all.
constexpr int32_t kHotKeyParameterError = -50;

struct SimHotKeys::Key {
  std::string registration;
  std::string path;
  UniqueFd socket;
  std::unique_ptr<QSocketNotifier> notifier;

  ~Key() {
    if (notifier) {
      // This may run inside the notifier's own call: it goes once that returns.
      notifier->setEnabled(false);
      QObject::disconnect(notifier.get(), nullptr, nullptr, nullptr);
      notifier.release()->deleteLater();
    }
    if (socket) ::unlink(path.c_str());
  }
};

std::string hotKeySignatureText(uint32_t signature) {
  std::string text(4, ' ');
  for (int i = 0; i < 4; ++i) text[static_cast<size_t>(i)] = static_cast<char>((signature >> (24 - 8 * i)) & 0xFF);
  return text;
}

std::optional<uint32_t> hotKeySignatureFrom(const std::string& text) {
  if (text.size() != 4) return std::nullopt;
  uint32_t signature = 0;
  for (const char c : text) signature = (signature << 8) | static_cast<unsigned char>(c);
  return signature;
}

SimHotKeys::SimHotKeys(std::optional<SimHome> home) : home_(std::move(home)) {}

SimHotKeys::~SimHotKeys() = default;

HotKeys::Made SimHotKeys::installHandler(Handler handler) {
  if (home_) {
    if (const auto fault = consultApiFault(*home_, "api:hotKeys.install", {}); fault.failedStatus) {
      return {*fault.failedStatus, std::nullopt};
    }
  }
  handlers_.emplace_back(++last_, std::move(handler));
  return {0, last_};
}

void SimHotKeys::removeHandler(Reference handler) {
  std::erase_if(handlers_, [&](const auto& entry) { return entry.first == handler; });
}

HotKeys::Made SimHotKeys::registerHotKey(uint32_t keyCode, uint32_t modifiers, HotKeyID id, bool exclusive) {
  if (!home_ || !home_->folderExists()) return {kHotKeyParameterError, std::nullopt};
  if (const auto fault = consultApiFault(*home_, "api:hotKeys.register", {}); fault.failedStatus) {
    return {*fault.failedStatus, std::nullopt};
  }
  const auto start = stableStartOf(::getpid());
  if (!start) return {kHotKeyParameterError, std::nullopt};
  static std::atomic<uint64_t> counter{0};
  auto key = std::make_unique<Key>();
  key->registration = "hotkey-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
  auto socket = bindInputSocket(*home_, key->registration, key->path);
  if (!socket) return {kHotKeyParameterError, std::nullopt};
  key->socket = std::move(*socket);

  auto transaction = Transaction::begin(*home_);
  if (!transaction) return {kHotKeyParameterError, std::nullopt};
  auto input = editInput(*transaction);
  if (!input) return {kHotKeyParameterError, std::nullopt};
  const auto sameCombination = [&](const json::Json& entry) {
    return entry.value("keyCode", -1) == static_cast<int64_t>(keyCode) &&
           entry.value("modifiers", -1) == static_cast<int64_t>(modifiers);
  };
  for (const auto& taken : (**input)["taken"]) {
    if (sameCombination(taken)) return {taken.value("status", hot_key::exists), std::nullopt};
  }
  for (const auto& held : (**input)["hotKeys"]) {
    if (sameCombination(held) && (exclusive || held.value("exclusive", false))) return {hot_key::exists, std::nullopt};
  }
  (**input)["hotKeys"].push_back({{"registration", key->registration},
                                  {"pid", ::getpid()},
                                  {"start", *start},
                                  {"keyCode", keyCode},
                                  {"modifiers", modifiers},
                                  {"signature", hotKeySignatureText(id.signature)},
                                  {"id", id.id},
                                  {"exclusive", exclusive},
                                  {"socket", key->path}});
  if (auto committed = transaction->commit(); !committed) return {kHotKeyParameterError, std::nullopt};

  const Reference reference = ++last_;
  key->notifier = std::make_unique<QSocketNotifier>(key->socket.get(), QSocketNotifier::Read);
  QObject::connect(key->notifier.get(), &QSocketNotifier::activated, key->notifier.get(),
                   [this, reference] { receive(reference); });
  keys_.emplace(reference, std::move(key));
  return {0, reference};
}

void SimHotKeys::unregisterHotKey(Reference hotKey) {
  const auto found = keys_.find(hotKey);
  if (found == keys_.end()) return;
  const std::string registration = found->second->registration;
  keys_.erase(found);
  if (home_) withdrawInputEntry(*home_, "hotKeys", "registration", registration);
}

void SimHotKeys::receive(Reference key) {
  // A handler may unregister the key: it is looked up again for each datagram.
  for (;;) {
    const auto found = keys_.find(key);
    if (found == keys_.end()) return;
    const auto message = receiveInputDatagram(found->second->socket.get());
    if (!message) return;
    if (message->value("kind", std::string()) != "hotKey") continue;
    HotKeyEvent event;
    event.kind = message->value("event", 0u);
    const auto signature = hotKeySignatureFrom(message->value("signature", std::string()));
    const auto number = message->find("id");
    if (signature && number != message->end() && number->is_number_unsigned()) {
      event.id = HotKeyID{*signature, number->get<uint32_t>()};
    }
    deliver(event);
  }
}

void SimHotKeys::deliver(const HotKeyEvent& event) {
  // Newest first; a handler removed by an earlier one is not called.
  std::vector<Reference> order;
  for (auto it = handlers_.rbegin(); it != handlers_.rend(); ++it) order.push_back(it->first);
  for (const Reference reference : order) {
    const auto found = std::find_if(handlers_.begin(), handlers_.end(),
                                    [&](const auto& entry) { return entry.first == reference; });
    if (found == handlers_.end()) continue;
    const Handler handler = found->second;
    if (handler(event) == hot_key::handled) return;
  }
}

}  // namespace tw::platform::sim

namespace tw::platform {

HotKeys& HotKeys::system() {
  static sim::SimHotKeys facility(sim::SimHome::ofThisProcess());
  return facility;
}

}  // namespace tw::platform
