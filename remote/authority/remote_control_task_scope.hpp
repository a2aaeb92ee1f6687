#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/expected.hpp"
#include "remote/protocol/remote_failure.hpp"

namespace tw {

struct ControlContext;

// Whether work runs inside one execution of a control action (a local agent's
// or a remote controller's), which execution, and whether that execution still
// runs. The binding travels explicitly in a ControlContext handed through
// every co_await and into every task the work starts; work that leaves the
// scope (a detached task, a recovery that must not count as control work) is
// handed the empty context.
struct RemoteControlTaskScope {
  // The mark of one execution. Work the execution left behind can still hold
  // it after the execution ended, and may read it from any thread, so the live
  // flag sits under a lock.
  class Token {
   public:
    // A fresh random (version 4) identifier, live.
    Token();
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;

    const std::string& id() const { return id_; }
    bool active() const;
    // Once closed, a token stays closed.
    void close();

   private:
    const std::string id_;
    mutable std::mutex lock_;
    bool live_ = true;  // guarded by lock_
  };

  // One execution from its entry to its end: its context names a new live
  // token, which closes when the execution is destroyed, so work it leaves
  // behind finds it ended. Move-only.
  class Execution {
   public:
    Execution(Execution&&) = default;
    // The execution given up here ends: its token closes.
    Execution& operator=(Execution&& other) noexcept;
    ~Execution();

    // The context the execution's work runs in.
    ControlContext context() const;
    const std::string& id() const { return token_->id(); }

   private:
    friend struct RemoteControlTaskScope;
    explicit Execution(std::shared_ptr<Token> token) : token_(std::move(token)) {}
    std::shared_ptr<Token> token_;
  };

  // True when the context carries a token, live or closed.
  static bool localOnly(const ControlContext& context);
  // True exactly when the context carries a live token whose id equals `id`;
  // an absent id never matches.
  static bool matches(const ControlContext& context, const std::optional<std::string>& id);
  // Fails with `expired` when the context carries a token that has closed.
  static Expected<void, RemoteFailure> requireActive(const ControlContext& context);
  // The entry of one execution: work holding the closed token of an earlier
  // execution is refused with `expired` before a new token exists.
  static Expected<Execution, RemoteFailure> begin(const ControlContext& outer);
};

// What an operation carries of the control execution it runs for: the token,
// or none outside every execution.
struct ControlContext {
  std::shared_ptr<const RemoteControlTaskScope::Token> token;
};

}  // namespace tw
