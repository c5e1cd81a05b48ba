// Migrator: the engine of quorvan-migrator. plan() reads a store without writing and
// decides, step by step, whether the ledger records the step, the store can adopt it, or
// it must run. apply() raises the migration latch, takes the store through the corpus
// guard (no daemon, no other connection), makes a flushed, private backup, and then,
// planning again inside its one write transaction so that what runs is what the store
// holds at that instant, runs or adopts every step and records each in the ledger while
// the backup is checked beside them: the transaction commits only over a backup found
// sound. A store that cannot give free pages back yet is instead migrated in a working
// copy beside it, compacted, that takes the store's name in one rename once every step
// is verified and the backup found sound; the store itself is never written.
// Migrations are one-way: the rollback is the backup, restored with the binary that made
// it. Called from one thread; the verifies of a run in a working copy run on threads of
// their own, each joined before apply returns.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Migrations/Step.h"
#include "QuorvanFoundations/Error.h"

namespace quorvan::sql {
class DatabaseQueue;
class DatabaseWriter;
class KeyRing;
}

namespace quorvan::migrations {

enum class Disposition { applied, adopt, pending };
std::string rawValue(Disposition d);
std::optional<Disposition> dispositionFromRaw(const std::string& raw);

struct PlannedStep {
  std::string id;
  std::string summary;
  Disposition disposition = Disposition::pending;
  std::string checksum;
  std::string because;
  friend bool operator==(const PlannedStep&, const PlannedStep&) = default;
};

struct Plan {
  std::string path;
  std::int64_t userVersion = 0;
  bool ledgerInstalled = false;
  std::vector<PlannedStep> steps;
  // The store cannot give free pages back (it was made before its file could): an
  // update rewrites it once, whether or not a step is pending.
  bool rewriteOwed = false;
  std::vector<PlannedStep> pending() const;
  std::vector<PlannedStep> adoptable() const;
  bool willWrite() const { return !pending().empty() || !adoptable().empty() || !ledgerInstalled || rewriteOwed; }
};

struct StepReceipt {
  std::string id;
  Disposition disposition = Disposition::pending;
  std::int64_t durationMs = 0;
  Tally tally;
  std::string because;
};

struct Receipt {
  std::string path;
  std::string backup;
  std::int64_t backupBytes = 0;
  std::vector<StepReceipt> steps;
  std::int64_t totalMs = 0;
};

struct MeetingKeyCount {
  std::string meeting;
  std::int64_t lines = 0;
  friend bool operator==(const MeetingKeyCount&, const MeetingKeyCount&) = default;
};

// A value whose type differs from the rest of its column: where a step that could not
// decode a value most likely stopped.
struct OddRow {
  std::string table, column;
  std::int64_t rowid = 0;
  std::string holds, others;  // "an integer", "a text", ...
  friend bool operator==(const OddRow&, const OddRow&) = default;
};

class MigratorRefusal : public quorvan::Error {
 public:
  struct NoStoreFile {
    std::string path;
  };
  // A database with no tables at all (an empty file): nothing a step could read.
  struct EmptyStore {
    std::string path;
  };
  struct BackupDirUnusable {
    std::string dir, reason;
  };
  struct BackupFailed {
    std::string reason;
  };
  struct BackupUnsound {
    std::string path, reason;
  };
  struct VerifyFailed {
    std::string step, check, detail, description;
  };
  struct ApplyWithoutBackupDir {};
  // A file system without room for the backup and the migration's own writes.
  struct NotEnoughDisk {
    std::string where;
    std::int64_t needed = 0, available = 0;
  };
  // The disk filled while the steps were writing: the run was rolled back whole.
  struct DiskFilledDuringApply {
    std::string where, backup, engine;
  };
  // A step stopped on something it could not handle (the engine's own error): the run
  // was rolled back whole. `row` names the value the step most likely stopped on.
  struct StepFailed {
    std::string step, engine, backup;
    std::optional<OddRow> row;
  };
  using Case = std::variant<NoStoreFile, EmptyStore, BackupDirUnusable, BackupFailed, BackupUnsound, VerifyFailed,
                            ApplyWithoutBackupDir, NotEnoughDisk, DiskFilledDuringApply, StepFailed>;
  explicit MigratorRefusal(Case c);
  const Case& kind() const { return case_; }
  static std::string describe(const Case& c);

 private:
  Case case_;
};

class Migrator {
 public:
  using Refusal = MigratorRefusal;
  // The working name of a backup being written; a leftover one is pruned like a side file.
  static constexpr const char* partialSuffix = ".partial";
  using Say = std::function<void(const std::string&)>;
  static void defaultSay(const std::string& text);

  // `readAdoption` as for planOn. Every open given one `keys` ring derives the store's
  // key once (the derivation is slow by design: a sixth of a second each).
  static Plan plan(const std::string& path, const std::vector<AnyStep>& roster,
                   const std::optional<std::string>& passphrase, bool readAdoption = true,
                   const std::shared_ptr<sql::KeyRing>& keys = nullptr);
  // A store whose pages do not all read (PRAGMA quick_check) has every readable row
  // brought into a fresh store that takes its name, the damaged file kept beside it
  // (StoreSalvage); the words of what was done and lost, none for a whole store. Holds
  // the daemon's instance lock meanwhile when `checkDaemon`.
  static std::optional<std::string> salvageIfDamaged(const std::string& path, bool checkDaemon,
                                                     const std::optional<std::string>& passphrase);
  // The plan's decisions on a connection already open (read-only, or the writer inside
  // its transaction). With `readAdoption` false, a step the ledger does not record is
  // said to be pending without asking whether the store already holds its work: that
  // question reads the whole store for some steps, and an apply asks it once, under the
  // write lock, where the answer holds.
  static Plan planOn(sql::Connection& db, const std::string& path, const std::vector<AnyStep>& roster,
                     bool readAdoption = true);
  // Without `keys`, a ring of its own serves every open of the run.
  static Receipt apply(const std::string& path, const std::string& backupDir, const std::vector<AnyStep>& roster,
                       bool checkDaemon, const std::optional<std::string>& passphrase, const Say& say = defaultSay,
                       std::shared_ptr<sql::KeyRing> keys = nullptr);

  // Called as a run in a working copy passes each point where a stop must leave the
  // store whole ("working copy made", "committed <step id>" for each step, "compacted"
  // before the rename, "renamed" after it); nothing by default. Replaceable by tests.
  using Point = std::function<void(const std::string& point)>;
  static Point& pointReached();

  // Free bytes for an unprivileged writer on the file system holding `path` (or its
  // nearest existing parent), nothing when it cannot be asked. Replaceable by tests.
  using FreeBytes = std::function<std::optional<std::int64_t>(const std::string& path)>;
  static FreeBytes& freeBytesProbe();
  // Room kept free beyond what the backup and the migration are expected to write.
  static constexpr std::int64_t diskHeadroom = 64LL * 1024 * 1024;
  // Refuses unless the backup folder can take a whole copy of the store and the store's
  // own file system can take the migration's writes (a full rewrite of the store at
  // worst, and a working copy too for a run `inCopy`), both with headroom; where they
  // share a file system it must hold both.
  static void requireDiskRoom(const std::string& storePath, const std::string& backupDir, bool inCopy = false);

  // After the steps: a store whose file cannot give free pages back is copied once,
  // compacted, into a file that can, and that copy takes the store's name in one rename.
  // `db` is the run's writer on `storePath`; it is closed here (the old file's log must
  // be folded and gone before the new file takes its name). Never throws: a copy that
  // fails leaves the migrated store as it is. A copy a stopped run left is removed, and
  // an apply that finds one compacts the store even when no step is pending.
  static void compactOnce(std::shared_ptr<sql::DatabaseQueue>& db, const std::string& storePath, const Say& say);
  // The working name of that compacted copy, beside the store.
  static constexpr const char* compactingSuffix = ".compacting";
  // The working copy a store that cannot give free pages back yet is migrated in, beside
  // it, before it is written compacted under compactingSuffix.
  static constexpr const char* workingSuffix = ".migrating";
  // The backup is the store's own bytes, copied under the write lock once its log is
  // folded in, so the copy costs what the disk does (no page is decrypted or encrypted
  // again) and opens with the store's key.
  static std::string takeBackup(const std::string& storePath, sql::DatabaseWriter& source,
                                const std::string& backupDir, const std::optional<std::string>& passphrase,
                                const Say& say, const std::shared_ptr<sql::KeyRing>& keys = nullptr);
  // takeBackup in its two halves: the copy under its working name, then its check
  // (integrity_check, the text indexes mended in the copy when only they fail), the
  // rename into place and the pruning of older copies; the backup's path.
  struct CopiedBackup {
    std::string dir, prefix, target, partial;
  };
  static CopiedBackup copyBackup(const std::string& storePath, sql::DatabaseWriter& source,
                                 const std::string& backupDir, const std::optional<std::string>& passphrase,
                                 const Say& say, const std::shared_ptr<sql::KeyRing>& keys = nullptr);
  static std::string checkBackup(const CopiedBackup& copied, const std::optional<std::string>& passphrase,
                                 const Say& say, const std::shared_ptr<sql::KeyRing>& keys = nullptr);
  // What schema a copy holds (its ledger and user version), nothing when it cannot be read.
  using SchemaOf = std::function<std::optional<std::string>(const std::string& path)>;
  // Removes the older copies of this store in `dir`, except the newest copy of each schema
  // other than the one `keeping` holds: each is the only way back to before a schema change.
  static void pruneOlderCopies(const std::string& dir, const std::string& prefix, const std::string& keeping,
                               const Say& say, const SchemaOf& schemaOf = {});
  static bool isStamp(const std::string& text);

  static std::vector<MeetingKeyCount> meetingCensus(const std::string& path,
                                                    const std::optional<std::string>& passphrase,
                                                    const std::shared_ptr<sql::KeyRing>& keys = nullptr);
  // The line naming the moments an update put aside ("ASIDE   ..."), empty when none are.
  static std::string putAsideLine(const std::string& path, const std::optional<std::string>& passphrase,
                                  const std::shared_ptr<sql::KeyRing>& keys = nullptr);
  // Puts one put-aside moment back (the daemon stopped, as for a migration): the line
  // to print, and whether it was put back.
  static std::pair<bool, std::string> bringBack(const std::string& path, std::int64_t moment, bool checkDaemon,
                                                const std::optional<std::string>& passphrase);
  static std::string printedCensus(const std::vector<MeetingKeyCount>& census, std::size_t keyCap);
  static std::string appSlot(const std::string& key);

  // The first value, in a column the engine's error names, whose type differs from the
  // rest of its column (or from the column's declared type); nothing when none does.
  static std::optional<OddRow> oddRow(sql::Connection& db, const std::string& engineText);

  static std::string printedPlan(const Plan& plan);
  static std::string printedReceipt(const Receipt& receipt);
  static std::string human(std::int64_t bytes);
  static std::size_t idColumn(const std::vector<std::string>& ids);
};

}  // namespace quorvan::migrations
