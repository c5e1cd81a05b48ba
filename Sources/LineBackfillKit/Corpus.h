// Corpus: opens a store for the migration tool's work and guards every writer.
//
// openForWrite() refuses a rehearsal against the live store, refuses while a daemon holds
// the store folder's instance lock (the daemon's own "daemon.lock", taken here and kept
// for as long as the handle lives, so no daemon can start under the writer either), and
// proves with an exclusive transaction that no other connection holds the database.
// lane() and laneMap() place each moment in its window lane (the line ledger's key) with a
// stable text key and a readable label. rawTextHash() fingerprints the raw screen text,
// field by field with separators.
//
// Static operations; one thread uses a handle at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "QuorvanEngine/Distil/LineLedger.h"

#include "QuorvanFoundations/Error.h"

namespace quorvan::sql {
class DatabaseQueue;
class DatabaseWriter;
class KeyRing;
}  // namespace quorvan::sql
namespace quorvan::engine {
class FileLock;
}

namespace quorvan::backfill {

enum class WriteIntent { migration, rehearsal };

class BackfillRefusal : public quorvan::Error {
 public:
  struct DaemonRunning {
    std::string lockPath;
  };
  struct StoreBusy {
    std::string detail;
  };
  struct LiveStore {
    std::string path;
  };
  using Case = std::variant<DaemonRunning, StoreBusy, LiveStore>;
  explicit BackfillRefusal(Case c);
  const Case& kind() const { return case_; }
  static std::string describe(const Case& c);

 private:
  Case case_;
};

struct CorpusHandle {
  std::string path;
  std::shared_ptr<sql::DatabaseQueue> db;
  WriteIntent intent = WriteIntent::migration;
  // The daemon's instance lock, held while the handle lives (none when the store
  // folder has no daemon lock file).
  std::shared_ptr<engine::FileLock> daemonLock;
};

// One moment's window lane. `key` is the stored window JSON, U+0001, then the stored sub
// JSON (nothing when NULL): built from the stored texts as they are, never re-encoded, so
// it is stable across runs and processes. `label` is for people and logs only.
struct LaneRow {
  std::int64_t id = 0;
  engine::LineLane lane;
  std::string key;
  std::string label;
};

class Corpus {
 public:
  static constexpr const char* daemonLockName = "daemon.lock";

  // With `keys`, the store's key is derived once for every open that shares the ring
  // (each derivation costs a sixth of a second by design).
  static std::shared_ptr<sql::DatabaseQueue> open(const std::string& path, const std::optional<std::string>& passphrase,
                                                  const std::shared_ptr<sql::KeyRing>& keys = nullptr);
  static CorpusHandle openForWrite(const std::string& path, WriteIntent intent, bool checkDaemon,
                                   const std::optional<std::string>& passphrase,
                                   const std::shared_ptr<sql::KeyRing>& keys = nullptr);
  // The daemon check and the exclusive probe without keeping anything open.
  static void assertNoConcurrentWriter(const std::string& path, bool checkDaemon,
                                       const std::optional<std::string>& passphrase,
                                       const std::shared_ptr<sql::KeyRing>& keys = nullptr);
  // The instance lock of the daemon that would serve this store: "daemon.lock" in the
  // store's folder.
  static std::string daemonLockPath(const std::string& storePath);
  // Takes the daemon's instance lock when its file exists; throws DaemonRunning when a
  // live daemon holds it. None when there is no lock file (no daemon ever ran there).
  static std::shared_ptr<engine::FileLock> holdDaemonLock(const std::string& storePath);
  static bool isLiveStore(const std::string& path);

  // Throws when the window, or a present sub (an empty text included), does not decode.
  static LaneRow lane(std::int64_t id, const std::string& window, const std::optional<std::string>& sub);
  // Every moment's lane by id, in one read; one undecodable row fails the whole map.
  static std::unordered_map<std::int64_t, LaneRow> laneMap(sql::DatabaseWriter& db);
  // The label of a lane key, or the key itself when it does not read as one.
  static std::string label(const std::string& key);
  static constexpr const char* laneSeparator = "\x01";

  static bool holdsLiteral(std::string_view text, std::string_view literal);
  static std::uint64_t fnv(std::string_view bytes, std::uint64_t seed);
  static constexpr std::uint64_t fnvOffsetBasis = 14695981039346656037ull;
  // Fingerprint of the whole moment_text table. Each field is folded in with its byte
  // length first and a separator byte after it, so no two different tables can run
  // their fields together into the same byte stream. Computed fresh on each call and
  // never stored, so no older value ever has to be read back.
  static std::string rawTextHash(sql::DatabaseWriter& db);
};

}  // namespace quorvan::backfill
