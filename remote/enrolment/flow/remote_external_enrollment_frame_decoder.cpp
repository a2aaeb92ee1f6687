#include "remote/enrolment/flow/remote_external_enrollment_frame_decoder.hpp"

#include "remote/enrolment/flow/remote_external_enrollment_protocol.hpp"

namespace tw::RemoteExternalEnrollmentProtocol {
namespace {

constexpr char kHandshake = 0x01;

}  // namespace

Expected<std::vector<std::string>, RemoteError> FrameDecoder::feed(std::string_view chunk) {
  std::vector<std::string> frames;
  size_t at = 0;
  while (at < chunk.size()) {
    if (!handshaken_) {
      if (chunk[at] != kHandshake) return Unexpected{RemoteError(RemoteFailure::protocolError)};
      handshaken_ = true;
      ++at;
      continue;
    }
    // The bytes up to the next line feed join the line, as far as it has room.
    const size_t end = chunk.find('\n', at);
    const size_t stop = end == std::string_view::npos ? chunk.size() : end;
    const size_t room = maximum - buffer_.size();
    if (stop - at > room) {
      buffer_.append(chunk.substr(at, room));
      return Unexpected{RemoteError(RemoteFailure::limited)};
    }
    buffer_.append(chunk.substr(at, stop - at));
    if (end == std::string_view::npos) break;
    if (auto checked = object(buffer_, std::nullopt, maximum); !checked) return Unexpected{checked.error()};
    frames.push_back(std::move(buffer_));
    buffer_.clear();
    at = end + 1;
  }
  return frames;
}

Expected<void, RemoteError> FrameDecoder::end() const { return Unexpected{RemoteError(RemoteFailure::offline)}; }

}  // namespace tw::RemoteExternalEnrollmentProtocol
