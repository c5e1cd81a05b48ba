#include "QuorvanEngine/Distil/DistilDriver.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <limits>

#include "QuorvanEngine/Distil/Chapters/ChapterPipeline.h"
#include "QuorvanEngine/Refs/RefStamp.h"
#include "QuorvanEngine/Trace.h"
#include "QuorvanFoundations/WorkPacer.h"

namespace quorvan::engine {

namespace {

constexpr std::string_view kTag = "distil";

std::string describe(const std::exception& e) { return e.what(); }

bool isRawRef(const std::string& r) {
  return r.starts_with("cwd:") || r.starts_with("file:") || r.starts_with("session:");
}

// A decimal integer with an optional sign and digits only, within 64 bits.
std::int64_t parseCursor(const std::optional<std::string>& text) {
  if (!text || text->empty()) return 0;
  std::string_view s = *text;
  std::size_t i = 0;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    i = 1;
  }
  auto digits = s.substr(i);
  if (digits.empty()) return 0;
  for (char c : digits)
    if (c < '0' || c > '9') return 0;
  std::string body = (negative ? "-" : "") + std::string(digits);
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  if (ec != std::errc() || p != body.data() + body.size()) return 0;
  return v;
}

}  // namespace

std::string distilMillis(std::chrono::steady_clock::duration d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  if (ms < 1) return "<1";
  return std::to_string(ms);
}

// ---- construction -------------------------------------------------------------------------

DistilDriver::DistilDriver(std::shared_ptr<DataStore> data, std::shared_ptr<RepoCache> repo,
                           std::shared_ptr<const TranscriptExclusions> excludedTools,
                           SealedCallback onChaptersSealed, std::optional<Clock::time_point> launched)
    : data_(std::move(data)),
      repo_(std::move(repo)),
      excludedTools_(std::move(excludedTools)),
      onChaptersSealed_(std::move(onChaptersSealed)),
      launched_(launched) {
  try {
    distilRev_ = parseCursor(data_->setting(std::string(cursorKey)));
  } catch (const std::exception&) {
    distilRev_ = 0;
  }
  try {
    backlogTop_ = data_->momentStamp().maxID;
  } catch (const std::exception&) {
    backlogTop_ = std::numeric_limits<std::int64_t>::max();
  }
  std::vector<DistChapter> stored;
  try {
    stored = data_->chapters();
  } catch (const std::exception&) {
    stored.clear();
  }
  IdBits members;  // counted for the boot line only; a migrated store's chapters hold every moment
  std::int64_t sealedCount = 0;
  for (const auto& c : stored) {
    members.insert(c.momentIDs.begin(), c.momentIDs.end());
    if (c.sealed) {
      ++sealedCount;
      persistedSealed_.insert(c.id);
      persistedSubjects_.insert(c.id);
    }
  }
  Clock::duration restoreTook{};
  std::optional<std::string> snapshotFailure;
  double bookAt = -1;
  std::int64_t bookID = -1;
  if (!stored.empty()) {
    auto t0 = Clock::now();
    auto snap = snapshot(stored, *data_);
    restoreTook = Clock::now() - t0;
    bookAt = snap.snapshot.bookmarkAt;
    bookID = snap.snapshot.bookmarkID;
    snapshotFailure = snap.failure;
    distiller_.restore(std::move(snap.snapshot));
  }
  // The distiller holds its own copy of the sealed chapters now.
  const auto storedCount = stored.size();
  std::vector<DistChapter>().swap(stored);
  std::vector<Moment> after;
  try {
    after = data_->moments(bookAt, bookID);
  } catch (const std::exception&) {
    after.clear();
  }
  std::map<std::int64_t, std::vector<std::string>> refs;
  for (const auto& m : after) {
    try {
      refs[m.id] = data_->entities(m.id);
    } catch (const std::exception&) {
    }
    bootSeeds_.insert(m.id);
  }
  distiller_.ingest(after, refs);

  auto t1 = Clock::now();
  try {
    for (auto& [ref, row] : data_->minedTitles()) minedTitles_[ref] = MinedTitle{row.upTo, row.title};
  } catch (const std::exception&) {
    minedTitles_.clear();
  }
  auto titlesTook = Clock::now() - t1;

  std::int64_t kicked = 0, gone = 0, notRepo = 0, seeded = 0;
  Clock::duration bankTook{};
  std::optional<std::string> bankFailure;
  if (repo_) {
    DirWell::Bank bank;
    auto t2 = Clock::now();
    try {
      bank = data_->folderRepos();
    } catch (const std::exception& e) {
      bankFailure = describe(e);
      bank.clear();
    }
    bankTook = Clock::now() - t2;
    dirs_->seed(bank);
    seeded = static_cast<std::int64_t>(bank.size());
    for (const auto& [f, id] : bank)
      if (!id) ++notRepo;
    std::set<std::string> candidates;
    for (const auto& [f, id] : bank) candidates.insert(f);
    try {
      for (const auto& r : data_->rawRefs())
        if (auto f = RefStamp::folderOf(r)) candidates.insert(*f);
    } catch (const std::exception&) {
    }
    for (const auto& f : candidates) {
      if (bank.contains(f)) {
        std::error_code ec;
        if (!std::filesystem::exists(f, ec)) {
          dirs_->dropUnverified(f);
          ++gone;
        }
      } else {
        dirs_->kick(f, repo_, false);
        ++kicked;
      }
    }
  }

  Trace::log(kTag, [&] {
    std::string line = "init — restored " + std::to_string(storedCount) + " stored chapters (" +
                       std::to_string(sealedCount) + " sealed), snapshot " + std::to_string(members.size()) +
                       " members in " + distilMillis(restoreTook) + " ms, titles in " + distilMillis(titlesTook) +
                       " ms";
    if (snapshotFailure) line += ", snapshot read FAILED: " + *snapshotFailure;
    line += ", re-hydrated " + std::to_string(after.size()) + " unsealed rows, cursor " + std::to_string(distilRev_) +
            ", kicked " + std::to_string(kicked) + " folders";
    if (repo_) {
      line += ", seeded " + std::to_string(seeded) + " folders (" + std::to_string(notRepo) + " not a repo) in " +
              distilMillis(bankTook) + " ms, " + std::to_string(gone) + " gone from disk (kept, not asked)";
      if (bankFailure) line += ", folder answers read FAILED: " + *bankFailure;
    }
    return line;
  });
}

DistilDriver::SnapshotResult DistilDriver::snapshot(const std::vector<DistChapter>& stored, DataStore& data,
                                                    std::size_t timesAtOnce) {
  SnapshotResult out;
  auto& s = out.snapshot;
  const DistChapter* live = nullptr;
  std::vector<std::int64_t> sealedIDs;
  for (const auto& c : stored) {
    if (c.sealed) {
      s.sealed.push_back(c);
      sealedIDs.insert(sealedIDs.end(), c.momentIDs.begin(), c.momentIDs.end());
    } else if (!live) {
      live = &c;
    }
  }
  std::sort(sealedIDs.begin(), sealedIDs.end());
  sealedIDs.erase(std::unique(sealedIDs.begin(), sealedIDs.end()), sealedIDs.end());
  std::vector<std::int64_t> liveIDs = live ? live->momentIDs : std::vector<std::int64_t>{};
  std::sort(liveIDs.begin(), liveIDs.end());
  liveIDs.erase(std::unique(liveIDs.begin(), liveIDs.end()), liveIDs.end());
  // The latest of `ids` with a known time (by time, then id), their times read a piece
  // at a time; none when none is known.
  struct Latest {
    std::int64_t id = 0;
    double at = 0;
  };
  const auto latest = [&](const std::vector<std::int64_t>& ids) {
    std::optional<Latest> best;
    const std::size_t step = std::max<std::size_t>(timesAtOnce, 1);
    for (std::size_t from = 0; from < ids.size(); from += step) {
      const auto to = std::min(ids.size(), from + step);
      for (const auto& [id, at] : data.at(std::vector<std::int64_t>(ids.begin() + static_cast<std::ptrdiff_t>(from),
                                                                    ids.begin() + static_cast<std::ptrdiff_t>(to)))) {
        if (!best || at.seconds > best->at || (at.seconds == best->at && id > best->id)) best = Latest{id, at.seconds};
      }
    }
    return best;
  };
  std::optional<Latest> book, last;
  try {
    book = latest(sealedIDs);
    last = latest(liveIDs);
  } catch (const std::exception& e) {
    // Without the times, as if none were known.
    out.failure = describe(e);
    book.reset();
    last.reset();
  }
  std::vector<std::int64_t>().swap(sealedIDs);
  if (book) {
    s.bookmarkAt = book->at;
    s.bookmarkID = book->id;
  }
  if (live) {
    s.liveID = live->id;
    if (last) {
      s.liveLastMoment = last->id;
    } else if (!live->momentIDs.empty()) {
      s.liveLastMoment = *std::max_element(live->momentIDs.begin(), live->momentIDs.end());
    }
  }
  std::optional<std::int64_t> top;
  for (const auto& c : stored)
    if (auto n = chapterNumber(c.id)) top = std::max(top.value_or(*n), *n);
  s.seq = top ? *top + 1 : 0;
  for (const auto& c : stored) s.links[c.id] = c.links;
  return out;
}

std::optional<std::string> DistilDriver::owedStall() const {
  if (owedStalledPasses_ > 4 && !owedSeeds_.empty())
    return "distil has not recorded " + std::to_string(owedSeeds_.size()) + " moment(s) for " +
           std::to_string(owedStalledPasses_) + " passes in a row";
  return std::nullopt;
}

// ---- the pass ----------------------------------------------------------------------------------

void DistilDriver::firstPassWaitsWhile(std::function<bool()> busy, std::int64_t atMost) {
  loadBusy_ = std::move(busy);
  loadWaitsAtMost_ = atMost;
}

void DistilDriver::pass(Instant now) {
  // 1. Rest check.
  std::optional<MomentStamp> stamp;
  try {
    stamp = data_->momentStamp();
  } catch (const std::exception&) {
    stamp.reset();
  }
  if (stamp && lastStamp_ && stamp->count == lastStamp_->count && stamp->maxID == lastStamp_->maxID &&
      !stamp->liveOpen && !lastStamp_->liveOpen && atRest_ && owedSeeds_.empty())
    return;
  // 2. Boot gate.
  if (!booted_ && dirs_->busy() && bootWaits_ <= 3) {
    ++bootWaits_;
    Trace::log(kTag, [&] {
      return "boot — the repo well is still answering; the first fold waits (" + std::to_string(bootWaits_) +
             " of 4)";
    });
    return;
  }
  if (!booted_ && loadBusy_ && loadWaits_ < loadWaitsAtMost_ && loadBusy_()) {
    ++loadWaits_;
    Trace::log(kTag, [&] {
      return "boot — another heavy read of the store is running; the first fold waits (" +
             std::to_string(loadWaits_) + " of " + std::to_string(loadWaitsAtMost_) + ")";
    });
    return;
  }
  // 3-5.
  auto passStart = Clock::now();
  bool firstFold = !booted_;
  if (!owedSeeds_.empty())
    ++owedStalledPasses_;
  else
    owedStalledPasses_ = 0;
  if (auto stall = owedStall())
    Trace::log(kTag, [&] {
      return "DISTIL OWES — " + *stall + "; the seed stages keep failing and this will not clear on its own";
    });
  owedSeeds_.insert(bootSeeds_);
  bootSeeds_.clear();
  lastPassTallied_ = 0;
  // 6. Boot references.
  std::set<std::string> bootRefs;
  if (!booted_)
    for (auto& r : data_->rawRefs()) bootRefs.insert(std::move(r));
  // 7. Delta.
  Delta d = delta(bootRefs);
  owedSeeds_.insert(d.fresh.begin(), d.fresh.end());
  std::set<std::string> landed = d.landed;
  landed.insert(bootRefs.begin(), bootRefs.end());
  // 8. Resolution.
  auto resolveStart = Clock::now();
  auto moved = dirs_->takeMoved();
  auto rows = resolveWorkspaces(landed, d.newRefs, moved);
  if (!booted_) {
    std::set<std::string> skip;
    for (const auto& r : rows) skip.insert(r.ref);
    auto more = repairs(bootRefs, skip);
    rows.insert(rows.end(), more.begin(), more.end());
  }
  auto resolveTook = Clock::now() - resolveStart;
  // 9. Refold marks.
  for (const auto& r : rows) {
    try {
      for (auto id : data_->momentIDs(r.ref)) owedSeeds_.insert(id);
    } catch (const std::exception&) {
    }
  }
  // 10-12. Distil and reconcile. Only the chapters sealed since the last whole pass and
  // the live one are looked at: the rest were written, folded and linked already. A
  // replay moves chapters of any age, so it looks at them all.
  auto out = distiller_.distil(now, rows.empty() ? sealedHandled_ : 0);
  const std::size_t sealedNow = distiller_.sealedCount();
  std::vector<DistChapter> toWrite;
  for (const auto& c : out)
    if (!(c.sealed && persistedSealed_.contains(c.id))) toWrite.push_back(c);
  data_->reconcileChapters(toWrite);
  std::vector<std::string> newlySealed;
  for (const auto& c : toWrite)
    if (c.sealed) {
      newlySealed.push_back(c.id);
      persistedSealed_.insert(c.id);
    }
  if (!newlySealed.empty() && onChaptersSealed_) onChaptersSealed_(newlySealed);
  // 13. Subjects.
  for (const auto& c : out) {
    if (c.sealed && persistedSubjects_.contains(c.id)) continue;
    data_->putChapterSubjects(c.id, subjects(c));
    if (c.sealed) persistedSubjects_.insert(c.id);
  }
  // 14-15. Persistence. Paced, the moments captured since the start go first and whole;
  // the backlog from before it follows for as long as the pacer grants.
  const std::vector<std::int64_t> seeds = pacer_ ? owedSeeds_.listAbove(backlogTop_) : owedSeeds_.list();
  persistEntities(seeds, landed);
  // Named references, not a structured binding: the pass line's lambda captures them.
  const auto rollups = persistRollups(out, rows);
  const auto& fold = rollups.first;
  const auto& replay = rollups.second;
  persistPeople(now, seeds);
  persistCaches(seeds);
  for (auto id : seeds) owedSeeds_.erase(id);
  const std::size_t backlogDone = pacer_ ? recordBacklog(now, landed) : 0;
  owedStalledPasses_ = 0;  // what this pass owed is recorded, or left to the pacer
  // 16. Links.
  std::vector<std::pair<std::string, std::set<std::string>>> pairs;
  auto linkStage = forEachRollupBatch(rows.empty() ? toWrite : out,
                                      [&](const std::vector<DistChapter>& batch, const RollupRows& rr) {
                                        for (const auto& c : batch) pairs.emplace_back(c.id, chapterEntities(c, rr));
                                      });
  for (const auto& [chapter, entities] : pairs)
    for (const auto& e : entities) distiller_.attach(e, chapter);
  for (const auto& chapter : distiller_.consumeDirtyLinks())
    for (const auto& link : distiller_.links(chapter)) data_->attachChapterLink(chapter, link);
  sealedHandled_ = std::max(sealedHandled_, sealedNow);
  // 17. Idle seal.
  distiller_.sealLiveIfIdle(now, sealIdleGap);
  // 18. Book-keeping.
  lastStamp_ = stamp;
  atRest_ = std::all_of(out.begin(), out.end(), [](const DistChapter& c) { return c.sealed; });
  booted_ = true;
  // 19. Banking.
  if (owedSeeds_.empty()) {
    try {
      data_->putSetting(std::string(cursorKey), std::to_string(distilRev_));
    } catch (const std::exception& e) {
      Trace::log(kTag, [&] {
        return "CURSOR NOT BANKED at rev " + std::to_string(distilRev_) + ": " + describe(e) +
               " — the next boot re-reads from the last banked rev";
      });
    }
    auto taken = dirs_->takeToBank();
    if (!taken.empty()) {
      std::vector<FolderRepo> bankRows;
      for (const auto& [f, id] : taken) bankRows.push_back(FolderRepo{f, id});
      try {
        data_->putFolderRepos(bankRows);
      } catch (const std::exception& e) {
        dirs_->giveBack(taken);
        Trace::log(kTag, [&] {
          return "FOLDER ANSWERS NOT BANKED (" + std::to_string(taken.size()) + "): " + describe(e) +
                 " — kept for the next pass";
        });
      }
    }
  }
  // 20. Re-verification.
  if (repo_)
    for (const auto& f : dirs_->idleUnverified()) dirs_->kick(f, repo_, true);
  // 21. Report.
  auto passTook = Clock::now() - passStart;
  Trace::log(kTag, [&] {
    const auto chapters = sealedNow + (atRest_ ? 0 : 1);
    std::string line = "pass ok — " + std::to_string(chapters) + " chapters (" + std::to_string(toWrite.size()) +
                       " reconciled), Δ" + std::to_string(d.changed) + " rows, " +
                       std::to_string(seeds.size() + backlogDone) + " seeded";
    if (!owedSeeds_.empty()) line += ", " + std::to_string(owedSeeds_.size()) + " still owed";
    if (!rows.empty()) {
      std::vector<std::string> refs;
      for (const auto& r : rows) refs.push_back(r.ref);
      std::sort(refs.begin(), refs.end());
      line += ", replayed";
      for (const auto& r : refs) line += " " + r;
    }
    if (fold || replay) {
      std::vector<std::string> parts{"resolve " + distilMillis(resolveTook) + " ms"};
      auto rest = passTook - resolveTook;
      auto stage = [&](const char* name, const RollupStage& s) {
        parts.push_back(std::string(name) + " " + std::to_string(s.chapters) + " chapters (" +
                        std::to_string(s.members) + " members, " + std::to_string(s.reads) + " reads) in " +
                        distilMillis(s.took) + " ms");
        rest -= s.took;
      };
      if (fold) stage("fold", *fold);
      if (replay) stage("replay", *replay);
      if (linkStage.chapters > 0) stage("links", linkStage);
      parts.push_back("pass " + distilMillis(passTook) + " ms (rest " + distilMillis(rest) + " ms)");
      line += " · ";
      for (std::size_t i = 0; i < parts.size(); ++i) line += (i ? ", " : "") + parts[i];
    }
    if (firstFold && launched_) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.1f",
                    std::chrono::duration<double>(Clock::now() - *launched_).count());
      line += std::string(" · first pass done ") + buf + " s after launch";
    }
    return line;
  });
}

bool DistilDriver::owesBacklog() const {
  return pacer_ && !owedSeeds_.empty();
}

std::size_t DistilDriver::workBacklog(Instant now) {
  if (!pacer_ || owedSeeds_.empty()) return 0;
  // The refs landed since the last pass are the pass's: a session's title is mined there.
  const std::size_t done = recordBacklog(now, {});
  // The last of it recorded: the next pass banks the cursor, at rest or not.
  if (done > 0 && owedSeeds_.empty()) atRest_ = false;
  return done;
}

// The backlog's moments (ascending), newest first, a portion at a time while the grant
// lasts: each portion's entities and caches, then the people of all of them. A portion
// is never cut short, so a run overshoots by one at most, and the pacer is charged the
// whole time, the overshoot paid back by its wait. A pass inside the wait records none.
std::size_t DistilDriver::recordBacklog(Instant now, const std::set<std::string>& landed) {
  if (!pacer_) return 0;
  // Read a portion at a time from the top of what is owed down: the owed ids of a big
  // migrated store are a million, and a step records a few hundred of them.
  std::int64_t below = backlogTop_;
  auto portion = owedSeeds_.lastAtMost(below, seedPortion);
  if (portion.empty()) return 0;
  const double grant = pacer_->grant();
  if (grant <= 0) return 0;
  const double start = pacer_->now();
  std::vector<std::int64_t> taken;
  auto charge = [&] { pacer_->spent(pacer_->now() - start); };
  try {
    while (!portion.empty() && pacer_->now() - start < grant) {
      persistEntities(portion, landed);
      persistCaches(portion);
      taken.insert(taken.end(), portion.begin(), portion.end());
      if (portion.front() == std::numeric_limits<std::int64_t>::min()) break;
      below = portion.front() - 1;
      portion = owedSeeds_.lastAtMost(below, seedPortion);
    }
    persistPeople(now, taken);
  } catch (...) {
    charge();
    throw;
  }
  for (auto id : taken) owedSeeds_.erase(id);
  charge();
  return taken.size();
}

DistilDriver::Delta DistilDriver::delta(const std::set<std::string>& bootRefs) {
  Delta d;
  // The first pass over a migrated store sees every moment changed: it keeps each one's id, and whole
  // rows only for the moments past the seal line, which are all the distiller takes.
  auto line = distiller_.sealLine();
  std::vector<Moment> open;
  std::vector<std::int64_t> fresh;
  std::int64_t changed = 0;
  std::int64_t rev = 0;
  try {
    rev = data_->eachMomentSince(distilRev_, [&](Moment&& m) {
      ++changed;
      if (!distiller_.isPending(m.id)) fresh.push_back(m.id);
      if (m.at.seconds > line.at || (m.at.seconds == line.at && m.id > line.id)) open.push_back(std::move(m));
    });
  } catch (const std::exception&) {
    return d;
  }
  std::map<std::int64_t, std::vector<std::string>> refs;
  for (const auto& m : open) refs[m.id] = data_->entities(m.id);
  distilRev_ = rev;
  d.changed = changed;
  d.fresh = std::move(fresh);
  distiller_.ingest(open, refs);
  for (auto id : distiller_.liveIDs()) {
    bool gone = true;
    try {
      gone = !data_->moment(id).has_value();
    } catch (const std::exception&) {
      gone = true;
    }
    if (gone) {
      distiller_.evict(id);
      Trace::log(kTag, [&] { return "evicted floor-dropped ghost moment " + std::to_string(id) + " from the unsealed region"; });
    }
  }
  for (const auto& [id, list] : refs)
    for (const auto& r : list)
      if (isRawRef(r)) d.landed.insert(r);
  d.newRefs = firstSeen(d.fresh, refs, bootRefs);
  return d;
}

std::set<std::string> DistilDriver::firstSeen(const std::vector<std::int64_t>& fresh,
                                              const std::map<std::int64_t, std::vector<std::string>>& refs,
                                              const std::set<std::string>& bootRefs) {
  if (!booted_) return bootRefs;
  std::set<std::string> out;
  std::set<std::int64_t> freshSet(fresh.begin(), fresh.end());
  for (auto id : fresh) {
    auto it = refs.find(id);
    if (it == refs.end()) continue;
    for (const auto& r : it->second) {
      if (!isRawRef(r) || resolved_.contains(r) || out.contains(r)) continue;
      std::vector<std::int64_t> carriers;
      try {
        carriers = data_->momentIDs(r);
      } catch (const std::exception&) {
        carriers.clear();
      }
      if (!carriers.empty() &&
          std::all_of(carriers.begin(), carriers.end(), [&](std::int64_t c) { return freshSet.contains(c); }))
        out.insert(r);
    }
  }
  return out;
}

std::vector<DistilDriver::Replay> DistilDriver::repairs(const std::set<std::string>& bootRefs,
                                                        const std::set<std::string>& skip) {
  if (!repo_) return {};
  std::set<std::string> present;
  try {
    for (const auto& e : data_->entitiesByKind(EntityKind::project)) present.insert(e.id);
    for (const auto& e : data_->entitiesByKind(EntityKind::artifact)) present.insert(e.id);
  } catch (const std::exception& e) {
    Trace::log(kTag, [&] {
      return "boot repair by absent entity skipped — the entity read failed: " + describe(e) +
             "; the next restart asks again";
    });
    return {};
  }
  std::vector<Replay> out;
  for (const auto& r : bootRefs) {
    if (skip.contains(r)) continue;
    std::string_view prefix;
    if (r.starts_with("cwd:"))
      prefix = "project:";
    else if (r.starts_with("file:"))
      prefix = "artifact:";
    else
      continue;
    auto it = resolved_.find(r);
    if (it == resolved_.end()) continue;
    auto hit = std::find_if(it->second.begin(), it->second.end(), [&](const std::string& x) { return x.starts_with(prefix); });
    if (hit != it->second.end() && !present.contains(*hit)) out.push_back(Replay{r, {}, it->second});
  }
  return out;
}

std::vector<ChapterSubject> DistilDriver::subjects(const DistChapter& chapter) {
  // The live chapter is put again on every pass and grows all day: its members are the
  // distiller's pending moments, as this pass's delta read them, so they are taken from
  // there, and one read says which are still stored (a moment forgotten meanwhile leaves
  // the subjects), instead of two reads a member. Others are read from the store.
  std::vector<std::int64_t> held;
  for (auto id : chapter.momentIDs)
    if (distiller_.isPending(id)) held.push_back(id);
  const auto stored = held.empty() ? std::map<std::int64_t, Instant>{} : data_->at(held);
  std::map<std::string, std::int64_t> totals;
  for (auto id : chapter.momentIDs) {
    std::optional<std::string> s;
    std::int64_t dwell = 0;
    if (const auto* p = distiller_.pending(id)) {
      if (!stored.contains(id)) continue;
      s = ChapterPipeline::subjectOf(p->row, p->refs, {});
      dwell = p->row.dwellAttended;
    } else {
      auto m = data_->moment(id);
      if (!m) continue;
      s = ChapterPipeline::subjectOf(*m, data_->entities(id), {});
      dwell = m->dwellAttended;
    }
    if (!s) continue;
    totals[*s] += dwell;
  }
  std::vector<ChapterSubject> out;
  for (auto& [s, d] : totals) out.push_back(ChapterSubject{s, d});
  return out;
}

}  // namespace quorvan::engine
