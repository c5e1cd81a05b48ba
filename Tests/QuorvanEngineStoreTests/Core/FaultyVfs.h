// FaultyVfs: a VFS over the default one that makes writes and syncs fail on demand,
// the way the SQL engine's own test suite injects disk faults. While an object lives
// it is the default VFS, so every database opened meanwhile goes through it; until it
// is armed it passes everything through unchanged. One at a time per process.
#pragma once

#include <atomic>

struct sqlite3_vfs;

namespace quorvan::testing {

class FaultyVfs {
 public:
  FaultyVfs();
  ~FaultyVfs();
  FaultyVfs(const FaultyVfs&) = delete;
  FaultyVfs& operator=(const FaultyVfs&) = delete;

  // From the n-th write or sync on (1: the next one) every write and sync fails:
  // writes with `code` (SQLITE_FULL for a full disk, SQLITE_IOERR for a failing one),
  // syncs with SQLITE_IOERR_FSYNC, until heal().
  void failFrom(int nth, int code);
  // From now on every read, write, sync, size and shared-memory call fails with an I/O
  // error, as a disk that answers EIO to everything, until heal().
  void failEverything();
  void heal();
  // Writes and syncs refused so far.
  int refused() const;
};

}  // namespace quorvan::testing
