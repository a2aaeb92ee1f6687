#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace tw::platform {

// What the kernel tells of one descriptor of this process, from /proc: the
// proofs that a standard stream is an unnamed pipe or socket that nobody
// else holds rest on these.

// The target of /proc/self/fd/<fd>: "pipe:[<inode>]" for an unnamed pipe,
// "socket:[<inode>]" for a socket, a path for a file or a named FIFO.
// Absent when the descriptor is not open or cannot be read.
std::optional<std::string> descriptorTarget(int fd);

// The inode that /proc/self/fdinfo/<fd> names ("ino:"); absent when the
// record cannot be read in full or names none.
std::optional<uint64_t> descriptorInfoInode(int fd);

// Whether descriptor `fd` is the only reference to its open file: no other
// descriptor of this process, nor of any other process of this user, refers
// to it (kcmp with KCMP_FILE against every descriptor whose target names the
// same object). False as soon as the answer is not certain: a process of
// this user whose descriptors cannot be read, or a kernel that refuses kcmp
// (ENOSYS, or EPERM from a system-call filter). Other users' processes are
// not examined, nor are processes holding capabilities this one lacks, whose
// descriptors the kernel never shows us. Best effort against a descriptor being passed on while
// the scan runs; it proves the state of one moment.
bool openFileIsExclusive(int fd);

}  // namespace tw::platform
