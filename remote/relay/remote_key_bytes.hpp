#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/runtime/crypto/secret_bytes.hpp"

namespace tw {

// The raw bytes of a private key held by a record that is copied: every copy
// owns its own buffer, and each buffer is overwritten with zeros when it is
// released.
class RemoteKeyBytes {
 public:
  RemoteKeyBytes() = default;
  explicit RemoteKeyBytes(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  explicit RemoteKeyBytes(platform::crypto::SecretBytes bytes) : bytes_(std::move(bytes)) {}
  RemoteKeyBytes(const RemoteKeyBytes& other) : bytes_(other.bytes()) {}
  RemoteKeyBytes& operator=(const RemoteKeyBytes& other) {
    if (this != &other) bytes_ = platform::crypto::SecretBytes(other.bytes());
    return *this;
  }
  RemoteKeyBytes(RemoteKeyBytes&&) noexcept = default;
  RemoteKeyBytes& operator=(RemoteKeyBytes&&) noexcept = default;

  std::span<const uint8_t> bytes() const { return bytes_.bytes(); }
  size_t size() const { return bytes_.size(); }

  friend bool operator==(const RemoteKeyBytes& a, const RemoteKeyBytes& b) { return a.bytes_ == b.bytes_; }

 private:
  platform::crypto::SecretBytes bytes_;
};

}  // namespace tw
