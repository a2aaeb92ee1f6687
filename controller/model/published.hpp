#pragma once

#include <utility>

#include "controller/model/animation_hint.hpp"

namespace tw {

// A published field of an observable owner (the central model). Every write,
// equal to the old value or not, first tells the owner's observers that a
// change is coming (`Owner::willChange`, while they can still read the old
// value), then stores the value with the owner's current animation hint, then
// emits the field's own change signal. An in-place modification notifies
// once. `didSet`, when given, runs after the notification: the one field whose
// write does more than store uses it.
template <class Owner, class T>
class Published {
 public:
  using Signal = void (Owner::*)();

  Published(Owner& owner, Signal changed, T initial = T(), Signal didSet = nullptr)
      : owner_(owner), changed_(changed), didSet_(didSet), value_(std::move(initial)) {}
  Published(const Published&) = delete;
  Published& operator=(const Published&) = delete;

  const T& get() const { return value_; }
  operator const T&() const { return value_; }  // NOLINT: reads like the field it stands for
  const T* operator->() const { return &value_; }

  Published& operator=(T value) {
    set(std::move(value));
    return *this;
  }

  void set(T value) {
    modify([&](T& stored) { stored = std::move(value); });
  }

  // Changes the stored value in place, with one notification.
  template <class Change>
  void modify(Change&& change) {
    owner_.willChange();
    std::forward<Change>(change)(value_);
    hint_ = owner_.currentAnimation();
    (owner_.*changed_)();
    if (didSet_) (owner_.*didSet_)();
  }

  // The animation hint of the last write.
  const AnimationHint& hint() const { return hint_; }

 private:
  Owner& owner_;
  const Signal changed_;
  const Signal didSet_;
  T value_;
  AnimationHint hint_;
};

}  // namespace tw
