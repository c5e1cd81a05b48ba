#include "QuorvanRules/Delivery/RulesCompilePass.h"

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "QuorvanEngine/Notes/MemoryPath.h"
#include "QuorvanEngine/StoreLanes.h"
#include "QuorvanEngine/Trace.h"
#include "QuorvanFoundations/Text.h"
#include "QuorvanFoundations/UserFolders.h"
#include "QuorvanFoundations/WallClock.h"
#include "QuorvanRules/Delivery/CompiledStamp.h"

namespace quorvan::rules {
namespace {

// Rules files and cards not written leave agents reading rules the user has changed.
constexpr std::string_view rulesLane = "delivering rules to agents";
using engine::MemoryPath;
using engine::Trace;
using Clock = std::chrono::steady_clock;

std::string join(const std::vector<std::string>& pieces, const std::string& last) {
  std::string out;
  for (const auto& p : pieces) out += p + "/";
  return out + last;
}

bool isMarkdownName(const std::string& s) { return s.size() > 3 && s.compare(s.size() - 3, 3, ".md") == 0; }

// A compiled mod file: "<slug>/<name>.md" or "<slug>/behaviors/<name>.md".
std::optional<std::string> compiledModSlug(const std::string& path) {
  auto p = pathPieces(path);
  if (p.empty() || !isMarkdownName(p.back())) return std::nullopt;
  if (p.size() == 2 || (p.size() == 3 && p[1] == ModBehavior::directory)) return p[0];
  return std::nullopt;
}

}  // namespace

RulesCompilePass::RulesCompilePass(Options options) : o_(std::move(options)) {
  o_.maxWait = std::max(o_.debounce, o_.maxWait);
  if (!o_.clock) o_.clock = [] { return engine::WallClock::now(); };
  thread_ = std::thread([this] { worker(); });
}

RulesCompilePass::~RulesCompilePass() { close(); }

void RulesCompilePass::close() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void RulesCompilePass::sweepAtBoot() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    bootRequested_ = true;
  }
  wake_.notify_all();
}

void RulesCompilePass::scheduleRecompile() {
  const auto now = Clock::now();
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!stormStartedAt_) stormStartedAt_ = now;
    auto debounce = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o_.debounce));
    auto latest = *stormStartedAt_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o_.maxWait));
    due_ = std::min(now + debounce, std::max(now, latest));
  }
  wake_.notify_all();
}

void RulesCompilePass::worker() {
  std::unique_lock<std::mutex> hold(lock_);
  while (true) {
    if (stopping_) return;
    bool boot = bootRequested_;
    bool ripe = due_ && Clock::now() >= *due_;
    if (!boot && !ripe) {
      if (due_) wake_.wait_until(hold, *due_);
      else wake_.wait(hold);
      continue;
    }
    if (boot) bootRequested_ = false;
    if (ripe) {
      due_.reset();
      stormStartedAt_.reset();
    }
    hold.unlock();
    auto report = run();
    if (report) {
      auto summary = line(*report);
      Trace::log("rules", [&] { return std::string(boot ? "boot sweep — " : "recompile — ") + summary; });
    }
    hold.lock();
    ++done_;
    wake_.notify_all();
  }
}

std::int64_t RulesCompilePass::compilesDone() const {
  std::lock_guard<std::mutex> hold(lock_);
  return done_;
}

bool RulesCompilePass::waitForCompiles(std::int64_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> hold(lock_);
  return wake_.wait_for(hold, timeout, [&] { return done_ >= count; });
}

std::string RulesCompilePass::line(const Report& r) {
  return std::to_string(r.files) + " file(s): " + std::to_string(r.written) + " written, " +
         std::to_string(r.unchanged) + " unchanged, " + std::to_string(r.pruned) + " pruned, " +
         std::to_string(r.bumped) + " rev(s) landed; " + std::to_string(r.cards) + " card(s); " +
         std::to_string(r.faults.size()) + " undeliverable";
}

void RulesCompilePass::noticeFormerModsRoot() {
  if (o_.formerModsRoot.empty() || formerRootNoticed_.exchange(true)) return;
  std::string onDisk = o_.formerModsRoot;
  if (onDisk.size() >= 1 && onDisk[0] == '~' && (onDisk.size() == 1 || onDisk[1] == '/'))
    onDisk = engine::UserFolders::current().home + onDisk.substr(1);
  std::error_code failed;
  if (!std::filesystem::is_directory(onDisk, failed)) return;
  const std::string modsRoot = o_.modsLane ? o_.modsLane->root : std::string("~/.quorvan/mods");
  Trace::log("mods", [&] {
    return "the old compiled root " + o_.formerModsRoot +
           " is still on disk. Nothing has read it since the mod rename (m:1356) \u2014 the lane now compiles to " +
           modsRoot + ". It is LEFT ALONE on purpose (it may hold banked run receipts) and can be removed by hand.";
  });
}

namespace {
// Holds the stores in one look at their folders for the length of a compile.
class PassViews {
 public:
  explicit PassViews(std::vector<std::shared_ptr<CompiledFileStore>> stores) : stores_(std::move(stores)) {
    for (auto& s : stores_)
      if (s) s->beginPass();
  }
  ~PassViews() {
    for (auto& s : stores_)
      if (s) s->endPass();
  }
  PassViews(const PassViews&) = delete;
  PassViews& operator=(const PassViews&) = delete;

 private:
  std::vector<std::shared_ptr<CompiledFileStore>> stores_;
};
}  // namespace

std::optional<RulesCompilePass::Report> RulesCompilePass::run() {
  std::lock_guard<std::mutex> one(passLock_);
  noticeFormerModsRoot();
  std::vector<std::shared_ptr<CompiledFileStore>> stores{o_.rulesFiles, o_.cardFiles};
  if (o_.modsLane) stores.push_back(o_.modsLane->files);
  PassViews views(stores);
  auto read = [&]() -> std::optional<std::vector<engine::Note>> {
    try {
      auto notes = o_.source->rules();
      auto modules = o_.source->rulesFileMemories();
      notes.insert(notes.end(), std::make_move_iterator(modules.begin()), std::make_move_iterator(modules.end()));
      return notes;
    } catch (const std::exception& e) {
      Trace::log("rules", [&] {
        return std::string("COMPILE SKIPPED — the rule read failed (") + e.what() + "); every compiled file left standing";
      });
      return std::nullopt;
    }
  };
  auto notes = read();
  if (!notes) return std::nullopt;
  std::optional<std::vector<engine::Note>> modNotes;
  ModHarnessAvailability availability;
  if (o_.modsLane) {
    try {
      modNotes = o_.modsLane->source->mods();
    } catch (const std::exception& e) {
      Trace::log("mods", [&] {
        return std::string("COMPILE SKIPPED — the mod read failed (") + e.what() + "); every compiled mod left standing";
      });
    }
    if (o_.modsLane->harnessAvailability) availability = o_.modsLane->harnessAvailability();
  }
  // Every store's generation now, or none when one of them cannot tell.
  auto generations = [&]() -> std::optional<std::vector<std::uint64_t>> {
    std::vector<std::uint64_t> out;
    for (const auto& store : stores) {
      auto g = store->passGeneration();
      if (!g) return std::nullopt;
      out.push_back(*g);
    }
    return out;
  };
  if (quiet_ && (!o_.modsLane || modNotes) && quiet_->rules == *notes && availability == quiet_->availability &&
      (!o_.modsLane || quiet_->mods == *modNotes) && generations() == quiet_->generations) {
    // The same memories over folders nobody touched since a pass that changed nothing:
    // compiling again would find everything in place.
    if (o_.modsLane && o_.modsLane->onCompiled) o_.modsLane->onCompiled(quiet_->outcome.installations, quiet_->outcome.rejected);
    for (const auto& f : quiet_->report.faults)
      Trace::log("rules", [&] { return "UNDELIVERABLE — " + f.label() + ": " + f.words(); });
    for (const auto& r : quiet_->outcome.rejected)
      Trace::log("mods", [&] { return "REJECTED — " + r.label() + " at " + r.scope + ": " + r.reason; });
    return quiet_->report;
  }
  quiet_.reset();
  attempts_ = 0;
  auto compiled = RulesCompiler::compile(*notes);

  if (o_.birthSeam) {
    std::set<std::string> known;
    for (const auto& n : *notes)
      if (n.kind == MemoryPath::rulesFileKind && RulesFileMemory::name(n) == std::string(RulesCard::inlineModuleName))
        known.insert(n.path);
    bool born = false;
    for (const auto& block : compiled.inlines) {
      if (block.lines.empty() || known.count(block.scope)) continue;
      ++attempts_;
      auto id = o_.birthSeam->bear(block.scope, std::string(RulesCard::inlineModuleName),
                                   std::string(RulesCard::alwaysTrigger), o_.clock());
      if (!id) {
        Trace::log("rules", [&] { return "inline row not born for " + block.scope; });
        continue;
      }
      auto path = RulesFile::relativePath(block.scope, RulesCard::inlineModuleName);
      if (o_.rulesFiles->read(path)) {
        try {
          ++attempts_;
          o_.rulesFiles->remove(path);
        } catch (const std::exception& e) {
          Trace::log("rules", [&] { return "PRUNE FAILED — stale " + path + " under a reborn row: " + e.what(); });
        }
      }
      born = true;
    }
    if (born) {
      notes = read();
      if (!notes) return std::nullopt;
      compiled = RulesCompiler::compile(*notes);
    }
  }

  Report report;
  std::set<std::string> unwritable;
  std::map<std::string, std::int64_t> raised;
  std::set<std::string> expected;
  for (const auto& file : compiled.files) {
    const auto path = file.relativePath();
    expected.insert(path);
    const auto body = file.render(file.rev);
    auto existing = o_.rulesFiles->read(path);
    auto persist = [&](const std::string& text) {
      try {
        ++attempts_;
        engine::StoreLanes::tried(rulesLane, [&] { o_.rulesFiles->write(path, text); });
        return true;
      } catch (const std::exception& e) {
        Trace::log("rules", [&] { return "PERSIST FAILED — rules file " + path + ": " + e.what(); });
        return false;
      }
    };
    const auto stamplessBody = CompiledStamp::stampless(body);
    const auto known = knownBodies_.find(path);
    // A file that is gone counts as changed when the text it last held differs: the rev
    // tells agents the module changed, whether or not its file was there to compare.
    const bool changedWhileMissing = !existing && known != knownBodies_.end() && known->second != stamplessBody;
    if (!existing && !changedWhileMissing) {
      if (persist(body)) {
        ++report.written;
        knownBodies_[path] = stamplessBody;
      } else {
        unwritable.insert(path);
      }
      continue;
    }
    if (existing && CompiledStamp::stampless(*existing) == stamplessBody) {
      ++report.unchanged;
      knownBodies_[path] = stamplessBody;
      continue;
    }
    if (!o_.revSeam) {
      if (persist(body)) {
        ++report.written;
        knownBodies_[path] = stamplessBody;
      } else if (!existing) {
        unwritable.insert(path);
      }
      continue;
    }
    bool landed = false;
    const auto id = std::to_string(file.memoryID);
    try {
      ++attempts_;
      landed = o_.revSeam->raiseRev(file.memoryID, file.rev, file.rev + 1);
    } catch (const std::exception& e) {
      Trace::log("rules", [&] { return "REV BUMP FAILED — " + path + " (m:" + id + "): " + e.what(); });
    }
    if (!landed) {
      Trace::log("rules", [&] {
        return "REV BUMP SKIPPED — " + path + " (m:" + id + ") moved under the pass; the standing file is left alone";
      });
      continue;
    }
    if (persist(file.render(file.rev + 1))) {
      ++report.written;
      ++report.bumped;
      raised[path] = file.rev + 1;
      knownBodies_[path] = stamplessBody;
    } else if (!existing) {
      unwritable.insert(path);
    }
  }
  for (const auto& path : o_.rulesFiles->list()) {
    if (expected.count(path)) continue;
    try {
      ++attempts_;
      o_.rulesFiles->remove(path);
      knownBodies_.erase(path);
      ++report.pruned;
    } catch (const std::exception& e) {
      Trace::log("rules", [&] { return "PRUNE FAILED — " + path + ": " + e.what(); });
    }
  }
  report.files = static_cast<std::int64_t>(compiled.files.size());

  auto mods = runModsLane(modNotes, availability);
  report.cards = writeCards(compiled, unwritable, raised, mods.installations);
  for (const auto& f : compiled.faults)
    Trace::log("rules", [&] { return "UNDELIVERABLE — " + f.label() + ": " + f.words(); });
  report.faults = compiled.faults;
  report.mods = static_cast<std::int64_t>(mods.installations.size());
  report.modFilesWritten = mods.written;
  report.modFilesPruned = mods.pruned;
  report.rejectedMods = mods.rejected;
  if (attempts_ == 0 && (!o_.modsLane || modNotes)) {
    if (auto g = generations())
      quiet_ = Quiet{std::move(*notes), modNotes ? std::move(*modNotes) : std::vector<engine::Note>{},
                     std::move(availability), std::move(*g), report, std::move(mods)};
  }
  return report;
}

RulesCompilePass::ModsOutcome RulesCompilePass::runModsLane(const std::optional<std::vector<engine::Note>>& notes,
                                                            const ModHarnessAvailability& availability) {
  ModsOutcome out;
  if (!o_.modsLane || !notes) return out;
  auto& lane = *o_.modsLane;
  auto compiled = ModsCompiler::compile(*notes, availability);
  std::map<std::string, std::set<std::string>> onDisk;
  for (const auto& path : lane.files->list())
    if (auto slug = compiledModSlug(path)) onDisk[*slug].insert(path);
  std::set<std::string> keep;
  for (const auto& mod : compiled.mods) {
    auto files = mod.compiledFiles();
    std::int64_t oldRev = 0;
    std::vector<std::optional<std::string>> texts;
    std::set<std::string> paths;
    for (const auto& [path, body] : files) {
      texts.push_back(lane.files->read(path));
      if (texts.back()) oldRev = std::max(oldRev, CompiledStamp::rev(*texts.back()).value_or(0));
      paths.insert(path);
      keep.insert(path);
    }
    bool unchanged = oldRev > 0 && onDisk[mod.slug] == paths;
    std::vector<std::pair<std::string, std::string>> rendered;
    for (std::size_t i = 0; i < files.size(); ++i) {
      rendered.emplace_back(files[i].first, mod.render(files[i].first, files[i].second, oldRev + 1));
      if (!texts[i] || CompiledStamp::stampless(*texts[i]) != CompiledStamp::stampless(rendered.back().second))
        unchanged = false;
    }
    if (unchanged) {
      out.installations.push_back({mod, oldRev});
      continue;
    }
    std::sort(rendered.begin(), rendered.end());
    for (const auto& file : rendered) {
      const std::string& path = file.first;  // a plain name: clang before 16 cannot capture a binding
      try {
        ++attempts_;
        engine::StoreLanes::tried("delivering mods to agents", [&] { lane.files->write(path, file.second); });
        ++out.written;
      } catch (const std::exception& e) {
        Trace::log("mods", [&] { return "PERSIST FAILED — " + path + ": " + e.what(); });
      }
    }
    out.installations.push_back({mod, oldRev + 1});
  }
  for (const auto& path : lane.files->list()) {
    if (!compiledModSlug(path) || keep.count(path)) continue;
    try {
      ++attempts_;
      lane.files->remove(path);
      ++out.pruned;
    } catch (const std::exception& e) {
      Trace::log("mods", [&] { return "PRUNE FAILED — " + path + ": " + e.what(); });
    }
  }
  for (const auto& r : compiled.rejected)
    Trace::log("mods", [&] { return "REJECTED — " + r.label() + " at " + r.scope + ": " + r.reason; });
  out.rejected = compiled.rejected;
  if (lane.onCompiled) lane.onCompiled(out.installations, out.rejected);
  return out;
}

std::int64_t RulesCompilePass::writeCards(const CompiledRules& compiled, const std::set<std::string>& unwritable,
                                          const std::map<std::string, std::int64_t>& raised,
                                          const std::vector<ModInstallation>& mods) {
  std::map<std::string, std::vector<ModsCardEntry>> byScope;
  for (const auto& m : mods)
    byScope[m.mod.scope].push_back(ModsCardEntry{m.mod.slug, m.mod.hint, m.mod.manifestFiles(), m.rev});
  const auto rootEntries = byScope[std::string(MemoryPath::root)];
  std::set<std::string> scopes(compiled.scopes.begin(), compiled.scopes.end());
  for (const auto& [scope, entries] : byScope)
    if (!entries.empty()) scopes.insert(scope);
  const std::string modsRoot = o_.modsLane ? o_.modsLane->root : std::string("~/.quorvan/mods");

  std::set<std::string> kept;
  std::int64_t count = 0;
  for (const auto& scope : scopes) {
    auto chain = compiled.chain(scope, unwritable, raised);
    std::vector<ModsCardEntry> entries = byScope.count(scope) ? byScope[scope] : std::vector<ModsCardEntry>{};
    if (scope != MemoryPath::root) entries.insert(entries.end(), rootEntries.begin(), rootEntries.end());
    auto modsCard = ModsCard::render(modsRoot, entries);
    auto card = RulesCard::render(o_.rulesRoot, chain, modsCard, false);
    if (!card) continue;
    std::set<std::string> inlineScopes, inlineModules;
    std::int64_t inlineLines = 0;
    for (const auto& b : chain.inlines) {
      inlineLines += static_cast<std::int64_t>(b.lines.size());
      if (!b.lines.empty()) inlineScopes.insert(b.scope);
    }
    for (const auto& e : chain.entries)
      if (e.name == RulesCard::inlineModuleName) inlineModules.insert(e.scope);
    bool pointerToo = !inlineScopes.empty() &&
                      std::includes(inlineModules.begin(), inlineModules.end(), inlineScopes.begin(), inlineScopes.end());
    std::optional<std::string> pointerCard = pointerToo ? RulesCard::render(o_.rulesRoot, chain, modsCard, true) : std::nullopt;
    const auto segments = MemoryPath::segments(scope);
    Trace::log("rules", [&] {
      return "card " + scope + " — " + std::to_string(RulesCard::estimatedTokens(*card)) + " tokens, " +
             std::to_string(inlineLines) + " inline rule(s), " + std::to_string(chain.entries.size()) +
             " rules file(s), " + std::to_string(entries.size()) + " mod(s)" + (pointerCard ? ", pointer" : "");
    });
    const auto cardPath = join(segments, std::string(cardFileName));
    kept.insert(cardPath);
    if (pointerCard) {
      const auto pointerPath = join(segments, std::string(pointerFileName));
      kept.insert(pointerPath);
      if (o_.cardFiles->read(pointerPath) != pointerCard) {
        try {
          ++attempts_;
          engine::StoreLanes::tried(rulesLane, [&] { o_.cardFiles->write(pointerPath, *pointerCard); });
        } catch (const std::exception& e) {
          Trace::log("rules", [&] { return "PERSIST FAILED — pointer card " + pointerPath + ": " + e.what(); });
        }
      }
    }
    if (o_.cardFiles->read(cardPath) == card) {
      ++count;
      continue;
    }
    try {
      ++attempts_;
      engine::StoreLanes::tried(rulesLane, [&] { o_.cardFiles->write(cardPath, *card); });
      ++count;
    } catch (const std::exception& e) {
      Trace::log("rules", [&] { return "PERSIST FAILED — rules card " + cardPath + ": " + e.what(); });
    }
  }
  for (const auto& path : o_.cardFiles->list()) {
    if (kept.count(path)) continue;
    try {
      ++attempts_;
      o_.cardFiles->remove(path);
    } catch (const std::exception&) {
      // A card that cannot be removed now goes at a later compile.
    }
  }
  return count;
}

std::optional<std::pair<std::vector<std::string>, std::string>> RulesCompilePass::nearestCard(
    const std::string& scope) const {
  auto segments = MemoryPath::segments(scope);
  while (true) {
    auto text = o_.cardFiles->read(join(segments, std::string(cardFileName)));
    if (text && !text::trimmed(*text).empty()) return std::make_pair(segments, *text);
    if (segments.empty()) return std::nullopt;
    segments.pop_back();
  }
}

std::optional<std::string> RulesCompilePass::card(const std::string& scope) const {
  auto found = nearestCard(scope);
  if (!found) return std::nullopt;
  return found->second;
}

std::optional<std::string> RulesCompilePass::pointer(const std::string& scope) const {
  auto found = nearestCard(scope);
  if (!found) return std::nullopt;
  return o_.cardFiles->read(join(found->first, std::string(pointerFileName)));
}

}  // namespace quorvan::rules
