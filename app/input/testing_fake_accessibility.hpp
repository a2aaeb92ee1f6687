#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/mac/apps/accessibility.hpp"

namespace tw::testing {

// An in-memory Accessibility interface for unit tests: elements by id (the
// application element of process P is "app<P>"), each with attribute
// answers, actions with descriptions, and statuses to fail with. Every read
// and action is recorded; `onPerform` may change the tree. Safe from any
// thread.
class FakeAccessibility final : public platform::Accessibility {
 public:
  struct Action {
    std::string name;
    platform::AXResult<std::string> description = Unexpected{platform::kAXErrorActionUnsupported};
  };
  struct Node {
    std::map<std::string, platform::AXResult<platform::AXValue>> attributes;
    std::vector<Action> actions;
    int32_t actionNamesStatus = platform::kAXErrorSuccess;
  };

  bool trust = true;
  std::function<void(FakeAccessibility&, const platform::AXElement&, const std::string&)> onPerform;

  void set(const std::string& id, Node node) {
    std::lock_guard lock(mutex_);
    nodes_[id] = std::move(node);
  }
  // Changes a node while the fake is in use (from `onPerform` too).
  void edit(const std::string& id, const std::function<void(Node&)>& change) {
    std::lock_guard lock(mutex_);
    change(nodes_[id]);
  }
  std::vector<std::string> log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }
  std::vector<std::pair<std::string, std::string>> performed() const {
    std::lock_guard lock(mutex_);
    return performed_;
  }

  bool trusted(const std::string&, bool) override { return trust; }
  platform::AXElement application(pid_t pid) override { return {pid, {}, 6.0}; }
  platform::AXElement systemWide() override { return {0, "system-wide", 6.0}; }
  platform::AXResult<platform::AXElement> elementAtPosition(const platform::AXElement&, double, double) override {
    return Unexpected{platform::kAXErrorNoValue};
  }
  void setMessagingTimeout(platform::AXElement& element, double seconds) override {
    element.messagingTimeout = seconds;
  }
  platform::AXResult<platform::AXValue> attribute(const platform::AXElement& element,
                                                  const std::string& name) override {
    std::lock_guard lock(mutex_);
    log_.push_back(keyOf(element) + "." + name);
    const auto node = nodes_.find(keyOf(element));
    if (node == nodes_.end()) return Unexpected{platform::kAXErrorInvalidUIElement};
    const auto found = node->second.attributes.find(name);
    if (found == node->second.attributes.end()) return Unexpected{platform::kAXErrorAttributeUnsupported};
    return found->second;
  }
  platform::AXResult<std::vector<std::string>> attributeNames(const platform::AXElement&) override {
    return std::vector<std::string>{};
  }
  platform::AXResult<bool> attributeSettable(const platform::AXElement&, const std::string&) override { return false; }
  platform::AXResult<std::vector<std::string>> actionNames(const platform::AXElement& element) override {
    std::lock_guard lock(mutex_);
    log_.push_back(keyOf(element) + ".actions");
    const auto node = nodes_.find(keyOf(element));
    if (node == nodes_.end()) return Unexpected{platform::kAXErrorInvalidUIElement};
    if (node->second.actionNamesStatus != platform::kAXErrorSuccess) {
      return Unexpected{node->second.actionNamesStatus};
    }
    std::vector<std::string> names;
    for (const auto& action : node->second.actions) names.push_back(action.name);
    return names;
  }
  platform::AXResult<std::string> actionDescription(const platform::AXElement& element,
                                                    const std::string& action) override {
    std::lock_guard lock(mutex_);
    log_.push_back(keyOf(element) + ".describe");
    const auto node = nodes_.find(keyOf(element));
    if (node == nodes_.end()) return Unexpected{platform::kAXErrorInvalidUIElement};
    for (const auto& offered : node->second.actions) {
      if (offered.name == action) return offered.description;
    }
    return Unexpected{platform::kAXErrorActionUnsupported};
  }
  int32_t perform(const platform::AXElement& element, const std::string& action) override {
    {
      std::lock_guard lock(mutex_);
      log_.push_back(keyOf(element) + ".perform");
      performed_.emplace_back(keyOf(element), action);
    }
    if (onPerform) onPerform(*this, element, action);
    return platform::kAXErrorSuccess;
  }
  int32_t setAttribute(const platform::AXElement&, const std::string&, const platform::AXValue&) override {
    return platform::kAXErrorAttributeUnsupported;
  }

 private:
  static std::string keyOf(const platform::AXElement& element) {
    return element.id.empty() ? "app" + std::to_string(element.pid) : element.id;
  }

  mutable std::mutex mutex_;
  std::map<std::string, Node> nodes_;
  std::vector<std::string> log_;
  std::vector<std::pair<std::string, std::string>> performed_;
};

}  // namespace tw::testing
