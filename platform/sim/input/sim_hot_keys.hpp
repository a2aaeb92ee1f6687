#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json_coding.hpp"
#include "platform/mac/input/hot_keys.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// The hot keys of a simulated Mac. A registration is an entry of input.json's
// "hotKeys" ({"registration", "pid", "start", "keyCode", "modifiers",
// "signature" (four characters), "id", "exclusive", "socket"}); `tarnwick-sim
// input hotkey` sends its press and release to the entry's datagram socket
// ({"kind": "hotKey", "event": 5 or 6, "signature", "id"}), read on the main
// thread. A combination in "taken" (another application's, with its
// "status") or held by any exclusive registration refuses a new one.
// Faults: "api:hotKeys.install" and "api:hotKeys.register" (their status).
class SimHotKeys final : public HotKeys {
 public:
  explicit SimHotKeys(std::optional<SimHome> home);
  ~SimHotKeys() override;

  Made installHandler(Handler handler) override;
  void removeHandler(Reference handler) override;
  Made registerHotKey(uint32_t keyCode, uint32_t modifiers, HotKeyID id, bool exclusive) override;
  void unregisterHotKey(Reference hotKey) override;

 private:
  struct Key;
  void receive(Reference key);
  void deliver(const HotKeyEvent& event);

  std::optional<SimHome> home_;
  Reference last_ = 0;
  std::vector<std::pair<Reference, Handler>> handlers_;  // in installation order
  std::map<Reference, std::unique_ptr<Key>> keys_;
};

// The four characters of a signature, and back; none for a text of another length.
std::string hotKeySignatureText(uint32_t signature);
std::optional<uint32_t> hotKeySignatureFrom(const std::string& text);

}  // namespace tw::platform::sim
