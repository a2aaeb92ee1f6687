#pragma once

// A desk of Macs behind a scripted helper route, for tests and benchmarks of
// the layout apply: every Mac reports the shared arrangement `view` with its
// runtime topology, hands out transaction tokens for the writes, and once a
// Mac has applied its part the arrangement becomes `applied` (after a given
// number of further readings, to stand for a slow system). Reads are
// answered and not kept; every other request is kept in order. A request of
// an operation the apply never sends is kept and refused, so a test that
// checks the kept requests sees it.

#include <qcoro/qcorotask.h>

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "controller/model/model_environment.hpp"
#include "rpc/rpc_request.hpp"
#include "rpc/rpc_response.hpp"
#include "model/screen.hpp"
#include "model/snapshot.hpp"
#include "observation/testing_runtime.hpp"

namespace tw::testing {

class ScriptedApplyDesk {
 public:
  std::vector<Screen> view;
  std::optional<std::vector<Screen>> applied;
  // Readings of this Mac after the first write that still show `view`.
  int readsBeforeSettling = 0;
  // False: the Macs report no runtime topology, only their own displays and
  // the links in `links`.
  bool runtimeTopology = true;
  // True: the Macs claim their runtime topology but send neither runtime links
  // nor edge regions, which no observation can trust.
  bool runtimeLinksMissing = false;
  std::vector<std::vector<Endpoint>> links;
  std::map<std::string, std::string> addresses;  // device ID to address; "" is this Mac
  // Replies and failures by "address operation".
  std::map<std::string, RPCResponse> replies;
  std::map<std::string, std::string> failures;
  // Restores that fail, by token.
  std::map<std::string, std::string> restoreFailures;
  // Displays a Mac lists among its own beyond those of the view, by device.
  std::map<std::string, std::vector<Screen>> extraLocalScreens;
  // Called with every kept request before it is answered.
  std::function<void(const std::string& address, const RPCRequest& request)> onRequest;
  std::vector<std::pair<std::string, RPCRequest>> requests;
  // The operation of every reading of this Mac, in order.
  std::vector<std::string> localReads;

  // The address of every Mac but this one.
  std::vector<std::string> peerAddresses() const {
    std::vector<std::string> out;
    for (const auto& [device, address] : addresses) {
      if (!address.empty()) out.push_back(address);
    }
    return out;
  }

  // The n-th token handed out, a canonical upper-case UUID.
  static std::string token(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return text;
  }

  ModelEnvironment::HelperRoute route() {
    return [this](std::string address, RPCRequest request) -> QCoro::Task<Expected<RPCResponse, ModelError>> {
      co_return answer(address, std::move(request));
    };
  }

  Expected<RPCResponse, ModelError> answer(const std::string& address, RPCRequest request) {
    const std::string key = address + " " + request.operation;
    if (request.operation == "snapshot" || request.operation == "inventory") {
      if (address.empty()) localReads.push_back(request.operation);
      if (written_ && applied && address.empty() && readsAfterWrite_++ >= readsBeforeSettling) view = *applied;
      if (const auto failure = failures.find(key); failure != failures.end()) {
        return Unexpected{ModelError(QuorvaneError(failure->second))};
      }
      return RPCResponse{.ok = true, .snapshot = snapshotOf(address)};
    }
    static const std::set<std::string> writes = {"hello",   "checkpoint", "reserveLocal", "applyLocal",
                                                 "applyLinks", "restore", "discardTransaction"};
    requests.emplace_back(address, request);
    if (onRequest) onRequest(address, request);
    if (!writes.contains(request.operation)) return Unexpected{ModelError(QuorvaneError("unexpected request"))};
    if (request.operation == "applyLocal" || request.operation == "applyLinks") written_ = true;
    if (const auto failure = failures.find(key); failure != failures.end()) {
      return Unexpected{ModelError(QuorvaneError(failure->second))};
    }
    if (request.operation == "restore" && request.token) {
      if (const auto failure = restoreFailures.find(*request.token); failure != restoreFailures.end()) {
        return Unexpected{ModelError(QuorvaneError(failure->second))};
      }
    }
    if (const auto reply = replies.find(key); reply != replies.end()) return reply->second;
    RPCResponse reply{.ok = true};
    if (request.operation == "checkpoint" || request.operation == "reserveLocal") reply.token = token(++tokens_);
    if (request.operation == "applyLocal") reply.token = request.token;
    return reply;
  }

  // Kept requests as "address operation", for order checks.
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const auto& [address, request] : requests) out.push_back(address + " " + request.operation);
    return out;
  }

 private:
  Snapshot snapshotOf(const std::string& address) const {
    std::string device;
    for (const auto& [id, mapped] : addresses) {
      if (mapped == address) device = id;
    }
    Snapshot snapshot = consistentRuntimeMac(device, view);
    if (!runtimeTopology) {
      snapshot.runtimeFrames.reset();
      snapshot.runtimeTopologyAvailable.reset();
      snapshot.runtimeLinks.reset();
      snapshot.runtimeRegions.reset();
      snapshot.displaysAsleep.reset();
      snapshot.globalScreens = view;
    }
    if (runtimeLinksMissing) {
      snapshot.runtimeLinks.reset();
      snapshot.runtimeRegions.reset();
    }
    snapshot.links = links;
    if (const auto extra = extraLocalScreens.find(device); extra != extraLocalScreens.end()) {
      snapshot.localScreens.insert(snapshot.localScreens.end(), extra->second.begin(), extra->second.end());
    }
    return snapshot;
  }

  bool written_ = false;
  int readsAfterWrite_ = 0;
  int tokens_ = 0;
};

}  // namespace tw::testing
