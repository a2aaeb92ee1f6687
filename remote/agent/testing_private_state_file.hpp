#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/runtime/processes/write_all.hpp"

namespace tw::testing {

// Replaces `file` with `bytes` in a file created with `mode` before its
// first byte, as the writers of the remote state directory do.
inline void writeStateFile(const std::filesystem::path& file, const std::string& bytes, mode_t mode = 0600) {
  std::filesystem::remove(file);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  ASSERT_GE(fd, 0) << file;
  ASSERT_EQ(::fchmod(fd, mode), 0);
  ASSERT_TRUE(platform::writeAll(fd, bytes));
  ::close(fd);
}

}  // namespace tw::testing
