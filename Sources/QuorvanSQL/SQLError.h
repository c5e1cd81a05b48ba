// SQLError: a failure reported by the SQL engine, and RowDecodingError: a stored
// value that does not fit the type a reader asked for.
//
// SQLError keeps the engine's primary and extended result codes and its message
// unchanged ("file is not a database", "database is locked", ...), so callers can
// show it as the engine said it. what() is the engine's message followed by the
// statement that failed, when there was one.
#pragma once

#include <string>

#include "QuorvanFoundations/Error.h"

namespace quorvan::sql {

class SQLError : public quorvan::Error {
 public:
  SQLError(int code, int extendedCode, std::string message, std::string sql = {});

  int code() const { return code_; }                  // primary result code (SQLITE_BUSY, ...)
  int extendedCode() const { return extendedCode_; }  // extended result code
  const std::string& message() const { return message_; }  // the engine's own text
  const std::string& sql() const { return sql_; }

 private:
  int code_;
  int extendedCode_;
  std::string message_;
  std::string sql_;
};

// Whether a connection of this process met a disk I/O error since its last write that
// committed: the health says so while it lasts (a failing disk refuses every write).
// Lock-free; any thread.
namespace DiskIoTrouble {
void noted();
void cleared();
bool now();
}  // namespace DiskIoTrouble

class RowDecodingError : public quorvan::Error {
 public:
  using quorvan::Error::Error;
};

}  // namespace quorvan::sql
