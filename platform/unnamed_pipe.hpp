#pragma once

namespace tw::platform {

// Whether `fd` is an unnamed pipe of this process's effective user: fstat
// shows a FIFO owned by that user, the kernel names it "pipe:[<inode>]" with
// the inode fstat gives (a named FIFO reads as its path), and its fdinfo
// record can be read and names the same inode. Linux gives every pipe a link
// count of 1, so the link count proves nothing here and is not asked.
bool isUnnamedPipeOfUser(int fd);

}  // namespace tw::platform
