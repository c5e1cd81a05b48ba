#include "QuorvanSQL/SQLError.h"

namespace quorvan::sql {

namespace {
std::string describe(int code, const std::string& message, const std::string& sql) {
  std::string out = "SQLite error " + std::to_string(code) + ": " + message;
  if (!sql.empty()) out += " - while executing `" + sql + "`";
  return out;
}
}  // namespace

SQLError::SQLError(int code, int extendedCode, std::string message, std::string sql)
    : quorvan::Error(describe(code, message, sql)),
      code_(code),
      extendedCode_(extendedCode),
      message_(std::move(message)),
      sql_(std::move(sql)) {}

}  // namespace quorvan::sql
