#include "QuorvanRules/Delivery/Mods/ModBoardBox.h"

namespace quorvan::rules {

void ModBoardBox::compiled(const std::vector<ModInstallation>& mods, const std::vector<RejectedMod>& rejected) {
  std::lock_guard<std::mutex> hold(lock_);
  mods_ = mods;
  rejected_ = rejected;
  compiled_ = true;
}

bool ModBoardBox::everCompiled() const {
  std::lock_guard<std::mutex> hold(lock_);
  return compiled_;
}

std::string ModBoardBox::listing() const {
  std::lock_guard<std::mutex> hold(lock_);
  if (!compiled_) return "mods: not compiled yet";
  if (mods_.empty() && rejected_.empty()) return "no mods installed";
  std::string out;
  for (const auto& m : mods_) {
    out += m.mod.slug + " at " + m.mod.scope + " (rev " + std::to_string(m.rev) + ", harness " + m.mod.harness.token() +
           ") — " + m.mod.hint + "\n";
    for (const auto& b : m.mod.behaviors)
      out += "  " + b.name + ": " + b.trigger.line() + (b.isWake() ? " (wakes)" : "") + "\n";
  }
  for (const auto& r : rejected_) out += "REJECTED " + r.label() + " at " + r.scope + ": " + r.reason + "\n";
  if (!out.empty()) out.pop_back();
  return out;
}

wire::ModBoardAnswer ModBoardBox::board(std::int64_t limit) const {
  (void)limit;  // the limit counts run rows; there is no run ledger to read yet
  std::lock_guard<std::mutex> hold(lock_);
  wire::ModBoardAnswer out;
  for (const auto& m : mods_) {
    wire::ModBoardEntry e;
    e.slug = m.mod.slug;
    e.scope = m.mod.scope;
    e.rev = m.rev;
    e.hint = m.mod.hint;
    e.files = m.mod.manifestFiles();
    for (const auto& b : m.mod.behaviors) {
      wire::ModBehaviorEntry be;
      be.name = b.name;
      be.trigger = b.trigger.line();
      be.wake = b.isWake();
      if (b.isWake()) be.tools = b.tools;
      be.maxMutations = b.maxMutations;
      e.behaviors.push_back(std::move(be));
    }
    out.mods.push_back(std::move(e));
  }
  for (const auto& r : rejected_) {
    wire::ModRejectionEntry e;
    e.slug = r.slug;
    e.scope = r.scope;
    e.behavior = r.behavior;
    e.reason = r.reason;
    out.rejected.push_back(std::move(e));
  }
  return out;
}

}  // namespace quorvan::rules
