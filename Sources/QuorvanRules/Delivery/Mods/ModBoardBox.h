// ModBoardBox: the outcome of the latest mods compile, kept for the gateway's mods
// listing and mod board until the mods runtime's registry takes over that job. The
// compile pass fills it from its own thread; the gateway reads it from request tasks.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "QuorvanRules/Delivery/RulesCompilePass.h"
#include "QuorvanWire/ContractReplies.h"

namespace quorvan::rules {

class ModBoardBox {
 public:
  void compiled(const std::vector<ModInstallation>& mods, const std::vector<RejectedMod>& rejected);
  // One line per installed mod and behavior, then one per refusal.
  std::string listing() const;
  // The board: installed mods with their behaviors and every refusal (no run ledger yet).
  wire::ModBoardAnswer board(std::int64_t limit) const;
  bool everCompiled() const;

 private:
  mutable std::mutex lock_;  // guards the three below
  std::vector<ModInstallation> mods_;
  std::vector<RejectedMod> rejected_;
  bool compiled_ = false;
};

}  // namespace quorvan::rules
