#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "rpc/rpc_response.hpp"

namespace tw {

// The loop of a resident helper that answers read requests, one line of JSON
// in and one reply line out, for as long as the application keeps the pipe
// open. Writes never go through it.
struct ResidentReadServer {
  // At most this many bytes may wait in the input buffer without a line feed.
  static constexpr size_t inputLimit = 1048576;
  // Standard input is read at most this much at a time, so a sender that
  // never ends a line is stopped soon after the limit.
  static constexpr size_t chunkSize = 65536;

  // Exit statuses: input ended or the executable was replaced; the input
  // overflowed; a reply could not be encoded.
  static constexpr int ended = 0;
  static constexpr int overflowed = 2;
  static constexpr int unencodable = 3;

  static constexpr std::string_view readsOnly = "상주 연결은 조회 요청만 지원합니다.";

  // Whether the executable the server started from is still in place.
  using Current = std::function<bool()>;
  // The reply line (with its line feed) to one request line, none when the
  // reply cannot be encoded. The loop waits for it before it reads on.
  using Serve = std::function<std::optional<std::string>(const std::string& line)>;

  // Reads `input` until it ends or the server must stop, answering each
  // complete line on `output` in one write; returns the exit status. A last
  // line without a line feed is never answered.
  static int run(int input, int output, const Current& current, const Serve& serve);

  // The reply to one request line: a read operation goes through the gates,
  // any other is turned away; every failure becomes the reply's message.
  static RPCResponse reply(const std::string& line);
};

}  // namespace tw
