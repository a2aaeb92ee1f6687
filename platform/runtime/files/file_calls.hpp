#pragma once

namespace tw::platform {

// File calls whose flags on the system we stand in for have no match here,
// each with what it must guarantee.

// Makes a file's bytes and its name durable: what must survive a power loss,
// not only a crash of the process. Where the system offers a flush through
// the drive's own cache this is that flush; here fsync already reaches the
// medium, so it is fsync of the file and then of the directory `directoryFd`
// that names it. False when either fails (errno tells why).
bool fullFileSync(int fd, int directoryFd);

// Exchanges the entries `from` in `fromDirectory` and `to` in `toDirectory`
// in one atomic step: both must exist, and afterwards each name stands for
// what the other did. False where it cannot be done, some network and overlay
// file systems included (errno tells why); nothing is changed then.
bool renameSwap(int fromDirectory, const char* from, int toDirectory, const char* to);

}  // namespace tw::platform
