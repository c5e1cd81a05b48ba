#include <sqlite3.h>

#include "QuorvanSQL/DatabaseWriter.h"

namespace quorvan::sql {

void backup(DatabaseWriter& source, DatabaseWriter& destination, int pagesPerStep) {
  source.readWithoutTransaction([&](Connection& from) {
    destination.writeWithoutTransaction([&](Connection& to) {
      sqlite3_backup* b = sqlite3_backup_init(to.handle(), "main", from.handle(), "main");
      if (!b) {
        int ext = sqlite3_extended_errcode(to.handle());
        throw SQLError(ext & 0xff, ext, sqlite3_errmsg(to.handle()), "backup");
      }
      int rc;
      do {
        rc = sqlite3_backup_step(b, pagesPerStep);
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) sqlite3_sleep(5);
      } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
      sqlite3_backup_finish(b);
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
