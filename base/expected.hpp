#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace tw {

// A failure carried as a value: the wrapper that keeps "expected" results and
// errors apart without exceptions crossing API boundaries.
template <class E>
struct Unexpected {
  E error;
};

template <class E>
Unexpected(E) -> Unexpected<E>;

// A small stand-in for std::expected (C++23), enough for our value-or-error
// returns. `T` and `E` must be distinct types.
template <class T, class E = std::string>
class Expected {
 public:
  Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  template <class F>
  Expected(Unexpected<F> failure) : state_(std::in_place_index<1>, E(std::move(failure.error))) {}

  bool hasValue() const { return state_.index() == 0; }
  explicit operator bool() const { return hasValue(); }

  T& value() & { assert(hasValue()); return std::get<0>(state_); }
  const T& value() const& { assert(hasValue()); return std::get<0>(state_); }
  T&& value() && { assert(hasValue()); return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const { assert(!hasValue()); return std::get<1>(state_); }

 private:
  std::variant<T, E> state_;
};

// The value-less form: success or an error.
template <class E>
class Expected<void, E> {
 public:
  Expected() = default;
  template <class F>
  Expected(Unexpected<F> failure) : error_(E(std::move(failure.error))) {}

  bool hasValue() const { return !error_.has_value(); }
  explicit operator bool() const { return hasValue(); }
  const E& error() const { assert(error_); return *error_; }

 private:
  std::optional<E> error_;
};

}  // namespace tw
