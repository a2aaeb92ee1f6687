#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tw::platform::crypto {

// Bytes that must not outlive their use: private scalars, shared secrets,
// derived keys. The buffer is allocated once at its final size and
// overwritten with zeros when it is released, so no copy is left behind in
// freed memory. Move-only: a copy would be one more place to wipe.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(size_t size) : bytes_(size) {}
  explicit SecretBytes(std::span<const uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
  SecretBytes(SecretBytes&& other) noexcept = default;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() { wipe(); }

  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  std::span<const uint8_t> bytes() const { return bytes_; }
  std::span<uint8_t> bytes() { return bytes_; }

  friend bool operator==(const SecretBytes& a, const SecretBytes& b);

 private:
  void wipe();

  std::vector<uint8_t> bytes_;
};

// Overwrites a buffer of another type with zeros, in a way the compiler keeps,
// before it is released: text that held a secret on its way in or out.
void wipeSecret(std::span<uint8_t> bytes);
void wipeSecret(std::string& text);

}  // namespace tw::platform::crypto
