// SQLiteTranscriptStore: one agent tool's database file: where it is and how to open
// it read-only. `withDatabase` opens the file in the store's mode, runs the body once
// with the handle, closes it (and removes a snapshot copy) and answers whether the
// body ran; the handle must not outlive the body. Implemented by the live layer.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "QuorvanEngine/Transcripts/SQLiteReadOnlyDatabase.h"

namespace quorvan::engine {

class SQLiteTranscriptStore {
 public:
  virtual ~SQLiteTranscriptStore() = default;
  virtual std::string tool() const = 0;
  // The database path when the file exists; nothing when the tool is not installed.
  virtual std::optional<std::string> databasePath() = 0;
  // False, without running the body, when the database cannot be opened.
  virtual bool withDatabase(const std::function<void(SQLiteReadOnlyDatabase&)>& body) = 0;

  template <class T>
  std::optional<T> withDatabaseResult(const std::function<T(SQLiteReadOnlyDatabase&)>& body) {
    std::optional<T> out;
    if (!withDatabase([&](SQLiteReadOnlyDatabase& db) { out = body(db); })) return std::nullopt;
    return out;
  }
};

}  // namespace quorvan::engine
