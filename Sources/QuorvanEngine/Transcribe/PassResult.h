// PassResult: what one transcription pass did with its segment. `failed` carries the
// segment's attempt count as the store holds it afterwards (0 when unreadable).
#pragma once

#include <cstdint>
#include <variant>

namespace quorvan::engine {

struct PassResult {
  enum class Kind { failed, verified, retryNoOp, skipped };
  Kind kind = Kind::skipped;
  std::int64_t attempts = 0;  // meaningful for `failed` only

  static PassResult failed(std::int64_t attempts) { return {Kind::failed, attempts}; }
  static PassResult verified() { return {Kind::verified, 0}; }
  static PassResult retryNoOp() { return {Kind::retryNoOp, 0}; }
  static PassResult skipped() { return {Kind::skipped, 0}; }
  friend bool operator==(const PassResult&, const PassResult&) = default;
};

}  // namespace quorvan::engine
