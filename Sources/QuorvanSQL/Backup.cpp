#include <sqlite3.h>

#include <chrono>

#include "QuorvanSQL/DatabaseWriter.h"

namespace quorvan::sql {

void backup(DatabaseWriter& source, DatabaseWriter& destination, int pagesPerStep, double busyDeadlineSeconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                              std::chrono::duration<double>(busyDeadlineSeconds));
  source.readWithoutTransaction([&](Connection& from) {
    destination.writeWithoutTransaction([&](Connection& to) {
      sqlite3_backup* b = sqlite3_backup_init(to.handle(), "main", from.handle(), "main");
      if (!b) {
        int ext = sqlite3_extended_errcode(to.handle());
        throw SQLError(ext & 0xff, ext, sqlite3_errmsg(to.handle()), "backup");
      }
      int rc;
      bool gaveUp = false;
      do {
        rc = sqlite3_backup_step(b, pagesPerStep);
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
          // The destination's writer is held all along: never wait on the source forever.
          if (std::chrono::steady_clock::now() >= deadline) {
            gaveUp = true;
            break;
          }
          sqlite3_sleep(5);
        }
      } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
      sqlite3_backup_finish(b);
      if (gaveUp) {
        throw SQLError(rc & 0xff, rc,
                       "the backup source stayed locked for more than " + std::to_string(busyDeadlineSeconds) +
                           " seconds; the backup was abandoned",
                       "backup");
      }
      if (rc != SQLITE_DONE) {
        int ext = sqlite3_extended_errcode(to.handle());
        throw SQLError(rc & 0xff, ext, sqlite3_errmsg(to.handle()), "backup");
      }
      // The destination's statements were prepared against the old schema.
      to.clearStatementCache();
    });
  });
}

}  // namespace quorvan::sql
