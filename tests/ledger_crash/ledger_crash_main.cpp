// Stands in for a process that uses an operation ledger and dies, or that
// holds one, for the tests that show what the next process finds.
//
//   tw_ledger_crash reserve DIRECTORY PEER ID DIGEST
//     Reserves operation ID of PEER with DIGEST (base64url) in the ledger at
//     DIRECTORY and is killed (SIGKILL) after the row was inserted, before
//     its transaction commits. Exit status 2 when the reservation ended
//     without reaching that point.
//   tw_ledger_crash hold-lock PATH
//     Takes an exclusive flock on PATH, writes "held" and a line feed, and
//     keeps the lock until its standard input ends. Exit status 2 when the
//     lock could not be taken.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "remote/protocol/remote_bytes.hpp"
#include "remote/store/remote_ledger_test_hooks.hpp"
#include "remote/store/remote_operation_ledger.hpp"

namespace {

void killThisProcess() { ::raise(SIGKILL); }

int reserveAndDie(const std::string& directory, const std::string& peer, const std::string& id,
                  const std::string& digestText) {
  const auto digest = tw::RemoteBytes::decode(digestText, 32);
  if (!digest) return 64;
  tw::RemoteLedgerTestHooks::beforeReserveCommit = killThisProcess;
  tw::RemoteOperationLedger ledger(directory);
  const auto result = ledger.reserve(peer, id, *digest);
  std::fprintf(stderr, "reserve ended: %s\n", result ? "reserved" : result.error().description().c_str());
  return 2;
}

int holdLock(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) return 2;
  if (::write(STDOUT_FILENO, "held\n", 5) != 5) return 2;
  char byte;
  while (::read(STDIN_FILENO, &byte, 1) > 0) {
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "reserve" && argc == 6) return reserveAndDie(argv[2], argv[3], argv[4], argv[5]);
  if (mode == "hold-lock" && argc == 3) return holdLock(argv[2]);
  std::fprintf(stderr, "usage: tw_ledger_crash reserve DIRECTORY PEER ID DIGEST | hold-lock PATH\n");
  return 64;
}
