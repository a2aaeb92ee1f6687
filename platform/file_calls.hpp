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

}  // namespace tw::platform
