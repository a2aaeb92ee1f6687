#include "links/helper_session_password.hpp"

#include <openssl/crypto.h>

#include <cstring>
#include <utility>

namespace tw {

void wipeBytes(void* data, size_t size) {
  if (data && size > 0) OPENSSL_cleanse(data, size);
}

void wipeString(std::string& text) {
  // The whole capacity: a string may have held longer text before.
  wipeBytes(text.data(), text.capacity());
  text.clear();
}

HelperSessionPassword::HelperSessionPassword(std::string_view bytes)
    : data_(std::make_unique<char[]>(bytes.size() + 1)), size_(bytes.size()) {
  std::memcpy(data_.get(), bytes.data(), bytes.size());
}

HelperSessionPassword HelperSessionPassword::taking(std::string& bytes) {
  HelperSessionPassword password{std::string_view(bytes)};
  wipeString(bytes);
  return password;
}

HelperSessionPassword::HelperSessionPassword(HelperSessionPassword&& other) noexcept
    : data_(std::move(other.data_)), size_(std::exchange(other.size_, 0)) {}

HelperSessionPassword& HelperSessionPassword::operator=(HelperSessionPassword&& other) noexcept {
  if (this != &other) {
    wipe();
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

HelperSessionPassword::~HelperSessionPassword() { wipe(); }

void HelperSessionPassword::wipe() {
  wipeBytes(data_.get(), size_);
  data_.reset();
  size_ = 0;
}

}  // namespace tw
