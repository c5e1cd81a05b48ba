// Configuration: how every connection of a queue or a pool is prepared.
//
// In order, before a connection is first used: key it with `passphrase` (when given;
// keying comes before anything that reads the file; with a `keyRing` and a file, with
// the ring's key for that file, falling back on the passphrase where it has none), set the busy timeout (when
// given), then run `prepareDatabase` (pragmas such as foreign_keys). A failure in any
// step fails that connection's open.
#pragma once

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
};

}  // namespace quorvan::sql
