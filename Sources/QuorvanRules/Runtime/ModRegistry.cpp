#include "QuorvanRules/Runtime/ModRegistry.h"

#include <algorithm>
#include <charconv>

#include "QuorvanRules/Runtime/ModSpawn.h"

namespace quorvan::rules {

// ---- InMemoryModRunLog ----

InMemoryModRunLog::InMemoryModRunLog(std::vector<ModRunRow> rows, bool failing)
    : rows_(std::move(rows)), failing_(failing) {
  for (auto& r : rows_) r.id = nextId_++;
}

void InMemoryModRunLog::recordRun(const ModRunRow& row) {
  if (failing_) throw WriteFailed();
  std::lock_guard<std::mutex> hold(lock_);
  rows_.push_back(row);
  rows_.back().id = nextId_++;
}

BankedReport InMemoryModRunLog::fullReport(std::int64_t run) {
  if (failing_) throw WriteFailed();
  std::lock_guard<std::mutex> hold(lock_);
  for (const auto& r : rows_) {
    if (r.id != run) continue;
    if (!r.report) return {BankedReport::Status::none, {}};
    return {BankedReport::Status::kept, ModResultBounds::keptReport(*r.report)};
  }
  return {BankedReport::Status::unknownRun, {}};
}

std::vector<ModRunRow> InMemoryModRunLog::recentRuns(const std::optional<std::string>& mod, std::int64_t limit) {
  if (failing_) throw WriteFailed();
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<ModRunRow> out;
  for (const auto& r : rows_)
    if (!mod || r.mod == *mod) out.push_back(r);
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.startedAt > b.startedAt; });
  if (limit < 0) limit = 0;
  if (out.size() > static_cast<std::size_t>(limit)) out.resize(static_cast<std::size_t>(limit));
  return out;
}

namespace {
std::map<ModLaneID, engine::Instant> laneMax(const std::vector<ModRunRow>& rows, bool okOnly) {
  std::map<ModLaneID, engine::Instant> out;
  for (const auto& r : rows) {
    if (okOnly && r.outcome != "ok") continue;
    ModLaneID id{r.mod, r.behavior};
    auto it = out.find(id);
    if (it == out.end())
      out.emplace(id, r.endedAt);
    else if (r.endedAt > it->second)
      it->second = r.endedAt;
  }
  return out;
}
}  // namespace

std::map<ModLaneID, engine::Instant> InMemoryModRunLog::lastSuccessByLane() {
  if (failing_) throw WriteFailed();
  std::lock_guard<std::mutex> hold(lock_);
  return laneMax(rows_, true);
}

std::map<ModLaneID, engine::Instant> InMemoryModRunLog::lastRunByLane() {
  if (failing_) throw WriteFailed();
  std::lock_guard<std::mutex> hold(lock_);
  return laneMax(rows_, false);
}

std::vector<ModRunRow> InMemoryModRunLog::all() const {
  std::lock_guard<std::mutex> hold(lock_);
  return rows_;
}

// ---- vocabularies ----

const std::vector<ModRunOutcome>& ModRunOutcomes::allCases() {
  static const std::vector<ModRunOutcome> all{
      ModRunOutcome::ok,           ModRunOutcome::failed,         ModRunOutcome::maxTurns,
      ModRunOutcome::circuitBroken, ModRunOutcome::timedOut,      ModRunOutcome::binaryNotFound,
      ModRunOutcome::refusedTools, ModRunOutcome::authFailure,    ModRunOutcome::skippedNoHarness,
      ModRunOutcome::skippedNoHarnessConsent};
  return all;
}

std::string_view ModRunOutcomes::rawValue(ModRunOutcome o) {
  switch (o) {
    case ModRunOutcome::ok: return "ok";
    case ModRunOutcome::failed: return "failed";
    case ModRunOutcome::maxTurns: return "maxTurns";
    case ModRunOutcome::circuitBroken: return "circuitBroken";
    case ModRunOutcome::timedOut: return "timedOut";
    case ModRunOutcome::binaryNotFound: return "binaryNotFound";
    case ModRunOutcome::refusedTools: return "refusedTools";
    case ModRunOutcome::authFailure: return "authFailure";
    case ModRunOutcome::skippedNoHarness: return "skippedNoHarness";
    case ModRunOutcome::skippedNoHarnessConsent: return "skippedNoHarnessConsent";
  }
  return "failed";
}

std::optional<ModRunOutcome> ModRunOutcomes::fromRaw(std::string_view raw) {
  for (auto o : allCases())
    if (rawValue(o) == raw) return o;
  return std::nullopt;
}

std::string_view ModLaneStates::rawValue(ModLaneState s) {
  switch (s) {
    case ModLaneState::idle: return "idle";
    case ModLaneState::queued: return "queued";
    case ModLaneState::running: return "running";
    case ModLaneState::parked: return "parked";
    case ModLaneState::holding: return "held-for-wake";
  }
  return "idle";
}

std::optional<ModLaneState> ModLaneStates::fromRaw(std::string_view raw) {
  for (auto s : {ModLaneState::idle, ModLaneState::queued, ModLaneState::running, ModLaneState::parked,
                 ModLaneState::holding})
    if (rawValue(s) == raw) return s;
  return std::nullopt;
}

std::vector<std::string> compiledFileNames(const InstalledMod& mod) {
  std::vector<std::string> out;
  for (const auto& [path, body] : mod.compiledFiles()) {
    const auto slash = path.find('/');
    out.push_back(slash == std::string::npos ? path : path.substr(slash + 1));
  }
  return out;
}

std::string shortestSeconds(double seconds) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

// ---- ModRegistry ----

void ModRegistry::compiled(const std::vector<ModInstallation>& mods, const std::vector<RejectedMod>& rejected) {
  auto sorted = mods;
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.mod.slug < b.mod.slug; });
  std::lock_guard<std::mutex> hold(lock_);
  installed_ = std::move(sorted);
  rejections_ = rejected;
  compiled_ = true;
}

void ModRegistry::recordRun(const ModLaneID& lane, const ModLastRun& run) {
  std::lock_guard<std::mutex> hold(lock_);
  lastRuns_[lane] = run;
  lastAny_[lane] = run.at;
  if (run.outcome == ModRunOutcome::ok) lastSuccess_[lane] = run.at;
}

void ModRegistry::seedLastSuccess(const std::map<ModLaneID, engine::Instant>& m) {
  std::lock_guard<std::mutex> hold(lock_);
  for (const auto& [k, v] : m) lastSuccess_.emplace(k, v);
}

void ModRegistry::seedLastRun(const std::map<ModLaneID, engine::Instant>& m) {
  std::lock_guard<std::mutex> hold(lock_);
  for (const auto& [k, v] : m) lastAny_.emplace(k, v);
}

std::vector<ModInstallation> ModRegistry::mods() const {
  std::lock_guard<std::mutex> hold(lock_);
  return installed_;
}

std::vector<RejectedMod> ModRegistry::rejected() const {
  std::lock_guard<std::mutex> hold(lock_);
  return rejections_;
}

bool ModRegistry::everCompiled() const {
  std::lock_guard<std::mutex> hold(lock_);
  return compiled_;
}

std::optional<ModLastRun> ModRegistry::lastRun(const ModLaneID& lane) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = lastRuns_.find(lane);
  return it == lastRuns_.end() ? std::nullopt : std::optional(it->second);
}

std::optional<engine::Instant> ModRegistry::lastSuccessfulRun(const ModLaneID& lane) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = lastSuccess_.find(lane);
  return it == lastSuccess_.end() ? std::nullopt : std::optional(it->second);
}

std::optional<engine::Instant> ModRegistry::lastRunOfAnyOutcome(const ModLaneID& lane) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = lastAny_.find(lane);
  return it == lastAny_.end() ? std::nullopt : std::optional(it->second);
}

std::optional<ModInstallation> ModRegistry::mod(const std::string& slug) const {
  std::lock_guard<std::mutex> hold(lock_);
  for (const auto& i : installed_)
    if (i.mod.slug == slug) return i;
  return std::nullopt;
}

std::optional<ModLane> ModRegistry::lane(const ModLaneID& id) const {
  std::lock_guard<std::mutex> hold(lock_);
  for (const auto& i : installed_) {
    if (i.mod.slug != id.mod) continue;
    const auto* b = i.mod.behavior(id.behavior);
    if (!b || !b->trigger.isWake()) return std::nullopt;
    return ModLane{i, *b};
  }
  return std::nullopt;
}

std::vector<ModLane> ModRegistry::triggered() const {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<ModLane> out;
  for (const auto& i : installed_)
    for (const auto& b : i.mod.wakeBehaviors()) out.push_back(ModLane{i, b});
  std::stable_sort(out.begin(), out.end(), [](const ModLane& a, const ModLane& b) {
    if (a.installation.mod.slug != b.installation.mod.slug) return a.installation.mod.slug < b.installation.mod.slug;
    return a.behavior.name < b.behavior.name;
  });
  return out;
}

std::string ModRegistry::listing(const LaneStateFn& laneState) const {
  std::vector<ModInstallation> installed;
  std::vector<RejectedMod> rejections;
  std::map<ModLaneID, ModLastRun> lastRuns;
  {
    std::lock_guard<std::mutex> hold(lock_);
    installed = installed_;
    rejections = rejections_;
    lastRuns = lastRuns_;
  }
  if (installed.empty() && rejections.empty()) return "no mods installed";
  std::vector<std::string> lines;
  for (const auto& i : installed) {
    std::string files;
    for (const auto& f : compiledFileNames(i.mod)) files += (files.empty() ? "" : ",") + f;
    lines.push_back(i.mod.slug + "  scope " + i.mod.scope + "  rev " + std::to_string(i.rev) + "  files " + files);
    for (const auto& b : i.mod.behaviors) {
      std::string line = "  " + b.name + "  trigger " + b.trigger.line();
      const ModLaneID id{i.mod.slug, b.name};
      if (b.trigger.isWake()) {
        std::string tools;
        for (const auto& t : b.tools) tools += (tools.empty() ? "" : ",") + t;
        line += "  tools " + tools + "  max-mutations " + std::to_string(b.maxMutations);
        if (laneState) {
          const auto s = laneState(id);
          if (s != ModLaneState::idle) line += "  [" + std::string(ModLaneStates::rawValue(s)) + "]";
        }
      } else {
        line += "  tools \xE2\x80\x94  max-mutations \xE2\x80\x94 (user time)";
      }
      lines.push_back(line);
      if (auto it = lastRuns.find(id); it != lastRuns.end()) {
        std::string last = "    last run " + std::string(ModRunOutcomes::rawValue(it->second.outcome)) + " at " +
                           shortestSeconds(it->second.at.seconds) + " \xE2\x80\x94 " + it->second.detail;
        if (it->second.receipt) last += "  [" + *it->second.receipt + "]";
        lines.push_back(last);
      }
    }
  }
  for (const auto& r : rejections) {
    lines.push_back("REJECTED " + r.label() + "  scope " + r.scope);
    lines.push_back("    " + r.reason);
  }
  std::string out;
  for (std::size_t k = 0; k < lines.size(); ++k) out += (k ? "\n" : "") + lines[k];
  return out;
}

}  // namespace quorvan::rules
