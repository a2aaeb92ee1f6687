#include "app/shell/peer_modes.hpp"

#include <algorithm>

#include "bundle/app_text.hpp"
#include "controller/model/quorvane_model.hpp"
#include "links/ssh_connections.hpp"
#include "model/peer.hpp"

namespace tw::PeerModes {

std::optional<std::vector<std::string>> argumentsAfter(const std::vector<std::string>& arguments,
                                                       std::string_view option) {
  const auto first = std::find(arguments.begin(), arguments.end(), option);
  if (first == arguments.end()) return std::nullopt;
  return std::vector<std::string>(std::next(first), arguments.end());
}

std::optional<int> addPeer(QuorvaneModel& model, const std::vector<std::string>& arguments, const Write& writeError) {
  const auto after = argumentsAfter(arguments, "--add-peer");
  if (!after || after->empty()) return std::nullopt;
  const std::string& address = after->front();
  const std::string& label = after->size() > 1 ? (*after)[1] : address;
  // Checked before anything is stored, with the grammar every ssh call checks again.
  if (!SSHConnections::validate(address)) {
    writeError("Invalid SSH address\n");
    return 1;
  }
  const auto& peers = model.peers.get();
  if (std::any_of(peers.begin(), peers.end(), [&](const Peer& peer) { return peer.address == address; })) return 0;

  model.peers.modify([&](std::vector<Peer>& list) { list.emplace_back(label, address); });
  // The preferences write reports its failure only in the model's error; a
  // peer that was not saved must not end as a success. The process ends
  // here, so an error left from before is not needed any more.
  model.error = std::nullopt;
  model.persistPreferences(std::nullopt, ControlContext{});
  if (const auto failure = model.error.get()) {
    writeError(AppText::message(*failure) + "\n");
    return 1;
  }
  return 0;
}

std::optional<int> followPeer(QuorvaneModel& model, const std::vector<std::string>& arguments,
                              const Write& writeError) {
  const auto after = argumentsAfter(arguments, "--follow-peer");
  if (!after || after->empty()) return std::nullopt;
  if (auto followed = model.followPeer(after->front(), ControlContext{}); !followed) {
    writeError(AppText::message(followed.error().errorDescription()) + "\n");
    return 1;
  }
  return 0;
}

}  // namespace tw::PeerModes
