#include "QuorvanUpdate/MigratorExit.h"

#include <nlohmann/json.hpp>

namespace quorvan::update {

namespace MigratorExit {

const std::set<std::int32_t>& ownExits() {
  static const std::set<std::int32_t> s{0, 1, 2};
  return s;
}
const std::set<std::int32_t>& crashSignals() {
  static const std::set<std::int32_t> s{4, 5, 6, 8, 10, 11};
  return s;
}
const std::set<std::int32_t>& killedFromOutside() {
  static const std::set<std::int32_t> s{9, 137};
  return s;
}
const std::set<std::int32_t>& answered() {
  static const std::set<std::int32_t> s = [] {
    std::set<std::int32_t> all = ownExits();
    for (auto c : crashSignals()) {
      all.insert(c);
      all.insert(128 + c);
    }
    return all;
  }();
  return s;
}

std::string planPhrase(std::int32_t status) {
  if (status == 0) return "answered a plan this app could not read";
  if (status == 1 || status == 2) return "refused to plan against this store";
  return "crashed while planning against this store";
}

ExitLines planExitLines(const std::string& version, std::int32_t status, const std::vector<std::string>& output) {
  ExitLines out;
  const std::string head = version + ": the plan exited " + std::to_string(status);
  out.relayed = head + " (its output is in the system log only)";
  std::string tail;
  const std::size_t from = output.size() > 2 ? output.size() - 2 : 0;
  for (std::size_t i = from; i < output.size(); ++i) tail += (i == from ? "" : " ") + output[i];
  out.systemOnly = head + " — " + tail;
  return out;
}

namespace {
std::string budgetSentence(const char* run, int seconds) {
  return "this app stopped the staged Migrator when its " + std::string(run) + " budget of " + std::to_string(seconds) +
         " s ran out — it was still working, so nothing it was doing judged this store";
}
std::string outsideSentence(std::int32_t status) {
  return "the staged Migrator was killed from outside this app (exit " + std::to_string(status) +
         ", SIGKILL: the system, short of memory, or a person) while it was still working, so nothing it was doing "
         "judged this store";
}
}  // namespace

Red applyRed(std::int32_t status, std::int64_t steps) {
  if (status == budgetRanOut) return {budgetSentence("apply", applyBudget), true};
  if (killedFromOutside().count(status)) return {outsideSentence(status), true};
  return {"a migration step failed on " + std::to_string(steps) + " pending step(s) (exit " + std::to_string(status) + ")",
          false};
}

Red floorRed(std::int32_t status) {
  if (status == budgetRanOut) return {budgetSentence("floor", floorBudget), true};
  if (killedFromOutside().count(status)) return {outsideSentence(status), true};
  if (status == neverRan) return {"the standing floor's binary never ran, so nothing judged this store (exit -1)", true};
  return {"the standing floor was not green after the migration (exit " + std::to_string(status) + ")", false};
}

}  // namespace MigratorExit

std::optional<PlanReceipt> PlanReceipt::read(const std::string& line) {
  const auto j = nlohmann::json::parse(line, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  const auto steps = j.find("steps");
  if (steps == j.end() || !steps->is_array()) return std::nullopt;
  PlanReceipt out;
  for (const auto& s : *steps) {
    if (!s.is_object()) return std::nullopt;
    const auto id = s.find("id");
    const auto disposition = s.find("disposition");
    if (id == s.end() || !id->is_string() || disposition == s.end() || !disposition->is_string()) return std::nullopt;
    const auto word = disposition->get<std::string>();
    Step step;
    step.id = id->get<std::string>();
    if (word == "applied") step.disposition = Disposition::applied;
    else if (word == "adopt") step.disposition = Disposition::adopt;
    else if (word == "pending") step.disposition = Disposition::pending;
    else return std::nullopt;
    out.steps.push_back(std::move(step));
  }
  // Absent in the plans of a build before it: no rewrite asked.
  if (const auto owed = j.find("rewrite_owed"); owed != j.end() && owed->is_boolean()) out.rewriteOwed = owed->get<bool>();
  return out;
}

std::int64_t PlanReceipt::pendingSteps() const {
  std::int64_t n = 0;
  for (const auto& s : steps) n += s.disposition == Disposition::pending ? 1 : 0;
  return n > 0 ? n : rewriteOwed ? 1 : 0;
}

PlanOutcome::Any PlanReceipt::outcome(std::int32_t status, const std::vector<std::string>& output) {
  if (status != 0) return PlanOutcome::NoPlan{PlanOutcome::outputInLog, status};
  std::string line;
  for (auto it = output.rbegin(); it != output.rend(); ++it) {
    if (!it->empty() && it->front() == '{') {
      line = *it;
      break;
    }
  }
  const auto receipt = read(line);
  if (!receipt) return PlanOutcome::NoPlan{PlanOutcome::didNotDecode, 0};
  const auto n = receipt->pendingSteps();
  if (n > 0) return PlanOutcome::Pending{n};
  return PlanOutcome::NothingPending{};
}

}  // namespace quorvan::update
