// Configuration: how every connection of a queue or a pool is prepared.
//
// In order, before a connection is first used: key it with `passphrase` (when given;
// keying comes before anything that reads the file; with a `keyRing` and a file, with
// the ring's key for that file, falling back on the passphrase where it has none), set the busy timeout (when
// given), then run `prepareDatabase` (pragmas such as foreign_keys). A failure in any
// step fails that connection's open.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quorvan::sql {

class Connection;
class KeyRing;

struct Configuration {
  std::optional<std::string> passphrase;                // none: the file is not keyed
  std::shared_ptr<KeyRing> keyRing;                     // keys derived once for `passphrase`
  std::optional<double> busyTimeoutSeconds;             // none: a lock fails at once
  std::function<void(Connection&)> prepareDatabase;     // per-connection pragmas
  bool readOnly = false;                                // open with the read-only flag
  bool immutable = false;  // queues only: read-only, no lock, no -wal/-shm (OpenFlags::immutable)
  int maximumReaderCount = 5;                           // pools only
  // Pools only: the page caches of the idle readers together, in KiB (0: no budget).
  // A reader handed back over it releases the cached pages of the readers used least
  // lately first, so however many readers a burst opened, a quiet pool holds one
  // budget of pages rather than one per reader.
  int readerPageBudgetKiB = 0;
  // Pools only: how long a reader must have been idle before the budget takes its pages
  // (0: as soon as another reader is handed back). A burst of reads keeps the caches it
  // warms, which its next read wants; a pool that has gone quiet holds the budget.
  double readerIdleReleaseSeconds = 0;
  // Pools only: bytes of write-ahead log after which a write folds the log back into
  // the file whole and cuts it to nothing (0: only the engine's own checkpoints), at
  // most once per `logFoldEverySeconds` so a bulk write is not slowed by copies.
  // A fold waits at most `logFoldWaitMilliseconds` for readers to move to the newest
  // snapshot; one that cannot finish is tried again by a later write.
  std::int64_t logFoldBytes = 0;
  double logFoldEverySeconds = 10;
  int logFoldWaitMilliseconds = 50;
  // Pools only: a writer that has written nothing for this many seconds gives its
  // cached pages back when the next read ends (0: it keeps them).
  double writerIdleReleaseSeconds = 0;
  // Pools only: the pages, in KiB, a writer that writes only lightly keeps (0: all it
  // has). A running capture writes every few seconds and is never quiet that long, yet
  // touches few pages; a burst (a batch of appends, an index apply) fills the cache
  // with pages it alone wanted. So at the end of a write, once per
  // writerIdleReleaseSeconds, a writer that spent less than a tenth of that span in
  // writes keeps only its pages used most lately, up to this size; a writer busy with
  // a burst keeps them all.
  int writerKeptKiB = 0;
};

}  // namespace quorvan::sql
