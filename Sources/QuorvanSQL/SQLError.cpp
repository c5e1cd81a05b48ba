#include "QuorvanSQL/SQLError.h"

#include <atomic>

namespace quorvan::sql {

namespace {
std::string describe(int code, const std::string& message, const std::string& sql) {
  std::string out = "SQLite error " + std::to_string(code) + ": " + message;
  if (!sql.empty()) out += " - while executing `" + sql + "`";
  return out;
}
}  // namespace

namespace DiskIoTrouble {
namespace {
std::atomic<bool> seen{false};
}  // namespace
void noted() { seen.store(true, std::memory_order_relaxed); }
void cleared() { seen.store(false, std::memory_order_relaxed); }
bool now() { return seen.load(std::memory_order_relaxed); }
}  // namespace DiskIoTrouble

SQLError::SQLError(int code, int extendedCode, std::string message, std::string sql)
    : quorvan::Error(describe(code, message, sql)),
      code_(code),
      extendedCode_(extendedCode),
      message_(std::move(message)),
      sql_(std::move(sql)) {}

}  // namespace quorvan::sql
