#pragma once

#include <optional>
#include <string>
#include <utility>

namespace tw {

// A token derived from an input and kept until the input changes, so that an
// unchanged input costs one comparison instead of a derivation.
template <class Input>
struct ObservationToken {
  std::optional<Input> previous;
  std::optional<std::string> token;

  // The token for `input`: the kept one when the input is unchanged,
  // otherwise `derive(input)`, an `Expected` of the token text. A failing
  // derivation is passed on and leaves the kept token as it was.
  template <class Derive>
  auto value(const Input& input, Derive&& derive) -> decltype(derive(input)) {
    if (previous && token && *previous == input) return *token;
    auto derived = derive(input);
    if (!derived) return derived;
    previous = input;
    token = *derived;
    return derived;
  }
};

}  // namespace tw
