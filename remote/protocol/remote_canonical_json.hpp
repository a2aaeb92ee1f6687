#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/expected.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw {

// The one canonical JSON form of the remote protocol, for everything that is
// hashed, signed or compared byte for byte: the keys of every object in
// ascending code-point order, no white space, text as UTF-8 with only the
// quotation mark, the reverse solidus and control characters escaped,
// integers in decimal and every other number by the shared number text
// (shortest round trip, never an exponent). Decoding the output and writing
// it again gives the same bytes. Pure; safe from any thread.
struct RemoteCanonicalJSON {
  enum class Solidus {
    plain,    // "/" as it is
    escaped,  // "/" written "\/", as the command document's digests require
  };

  // Fails with a decoding error for a value JSON cannot hold: a non-finite
  // number, or a binary value.
  static Expected<std::string, RemoteError> encode(const nlohmann::json& value, Solidus solidus = Solidus::plain);
};

}  // namespace tw
