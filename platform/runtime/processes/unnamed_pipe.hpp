#pragma once

namespace tw::platform {

// Whether `fd` is an unnamed pipe of this process's effective user: fstat
// shows a FIFO owned by that user, the kernel names it "pipe:[<inode>]" with
// the inode fstat gives (a named FIFO reads as its path), and its fdinfo
// record can be read and names the same inode. Linux gives every pipe a link
// count of 1, so the link count proves nothing here and is not asked.
bool isUnnamedPipeOfUser(int fd);

// Whether `fd` is one private end of such a pipe: an unnamed pipe of this
// user opened write-only when `writing`, read-only otherwise, and, when
// `exclusive`, an open file that no other descriptor refers to, in this
// process or any other of this user (openFileIsExclusive). Best effort: it
// proves one moment, and other users' processes are not examined.
bool isPrivatePipeEnd(int fd, bool writing, bool exclusive);

}  // namespace tw::platform
