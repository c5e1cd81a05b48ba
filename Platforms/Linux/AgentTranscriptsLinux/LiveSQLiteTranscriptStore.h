// LiveSQLiteTranscriptStore: one agent tool's SQLite database, opened read-only without
// ever writing beside it. `immutable` opens the file zero-copy as immutable (sees only
// what the tool has checkpointed); `snapshot` copies the file with its -wal and -shm
// into a private "quorvan-transcript-<tool>-<UUID>" folder (0700, files 0600) in the
// user's temporary folder, opens the copy read-only and removes the folder on every
// path out. A database whose footprint (file + -wal + -shm) is above the ceiling is read
// zero-copy even in snapshot mode. Nothing throws; failures give nothing.
// Instances are immutable and safe from any thread; each call has its own connection.
//
// LiveReadOnlySQLite runs one read-only statement on a borrowed connection; a
// statement that would write is refused.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "QuorvanEngine/Transcripts/SQLiteOpenMode.h"
#include "QuorvanEngine/Transcripts/SQLiteTranscriptStore.h"

struct sqlite3;

namespace quorvan::live {

class LiveReadOnlySQLite final : public engine::SQLiteReadOnlyDatabase {
 public:
  explicit LiveReadOnlySQLite(sqlite3* handle) : handle_(handle) {}
  std::optional<std::vector<engine::SQLiteRow>> query(const std::string& sql,
                                                       const std::vector<engine::SQLiteValue>& args) override;

 private:
  sqlite3* handle_;  // borrowed; closed by the store after the body
};

class LiveSQLiteTranscriptStore final : public engine::SQLiteTranscriptStore {
 public:
  static constexpr std::int64_t kSnapshotCeiling = 67'108'864;

  LiveSQLiteTranscriptStore(std::string tool, engine::SQLiteOpenMode mode, std::int64_t snapshotMaxBytes,
                            std::function<std::string()> locate);

  static LiveSQLiteTranscriptStore cursor();
  static LiveSQLiteTranscriptStore opencode();
  static LiveSQLiteTranscriptStore copilot();

  std::string tool() const override { return tool_; }
  std::optional<std::string> databasePath() override;
  bool withDatabase(const std::function<void(engine::SQLiteReadOnlyDatabase&)>& body) override;

  // Removes "quorvan-transcript-*" folders a crashed run left in the temporary folder;
  // gives how many were removed.
  static int sweepStaleSnapshots();
  static std::string percentEncoded(const std::string& path);
  static std::int64_t footprint(const std::string& path);

 private:
  bool open(const std::string& path, bool immutable,
            const std::function<void(engine::SQLiteReadOnlyDatabase&)>& body) const;

  std::string tool_;
  engine::SQLiteOpenMode mode_;
  std::int64_t snapshotMaxBytes_;
  std::function<std::string()> locate_;
};

}  // namespace quorvan::live
