#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace tw {

// The bytes of a password on their way to a helper, including the line feed
// that ends them. They live in one heap buffer of fixed size that is never
// copied or grown, and that buffer is overwritten with zeros when the value
// is wiped, moved from or destroyed. A std::string would not do: short
// strings live inside the object, and a move leaves the old bytes behind.
class HelperSessionPassword {
 public:
  // Copies `bytes`; the caller wipes its own buffer.
  explicit HelperSessionPassword(std::string_view bytes);
  // Takes the bytes out of `bytes`, which is zeroed and emptied.
  static HelperSessionPassword taking(std::string& bytes);

  HelperSessionPassword(HelperSessionPassword&& other) noexcept;
  HelperSessionPassword& operator=(HelperSessionPassword&& other) noexcept;
  HelperSessionPassword(const HelperSessionPassword&) = delete;
  HelperSessionPassword& operator=(const HelperSessionPassword&) = delete;
  ~HelperSessionPassword();

  std::string_view bytes() const { return {data_.get(), size_}; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Zeros the bytes and leaves the value empty.
  void wipe();

 private:
  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
};

// Overwrites `size` bytes at `data` with zeros in a way the compiler may not
// drop as a dead store.
void wipeBytes(void* data, size_t size);

// Zeros every byte a string holds, including spare capacity, then empties it.
void wipeString(std::string& text);

}  // namespace tw
