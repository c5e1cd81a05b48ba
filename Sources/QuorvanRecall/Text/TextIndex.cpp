#include "QuorvanRecall/Text/TextIndex.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "QuorvanEngine/Trace.h"
#include "QuorvanRecall/Store/MemoryBrowseStore.h"

namespace quorvan::recall {

namespace {

double indexUptime() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string rawKindName(TextKind k) { return std::string(engine::TextKinds::rawValue(k)); }

std::string describe(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "unknown error";
  }
}

// A build frees a whole kind's worth of small blocks at once (the rows and words it
// read, and the directory it replaced) between blocks still in use. The allocator hands
// back only the top of its heap by itself, so the freed pages go back here: after a
// million moments' rebuild about 75 MB stayed resident otherwise.
void giveBackHeap() { ::malloc_trim(0); }

}  // namespace

std::int64_t TextIndex::Snapshot::rows() const {
  std::int64_t n = 0;
  for (const auto& [k, d] : directories) n += d->liveCount;
  return n;
}

std::int64_t TextIndex::Snapshot::bytes() const {
  std::int64_t n = 0;
  for (const auto& [k, d] : directories) n += d->residentBytes();
  return n;
}

TextIndex::TextIndex(std::set<TextKind> kinds, Schedule schedule, Monotonic monotonic, Trace trace)
    : maintained_(std::move(kinds)),
      monotonic_(monotonic ? std::move(monotonic) : Monotonic(indexUptime)),
      trace_(trace ? std::move(trace) : Trace([](const std::string& line) { engine::Trace::log("recall", [&] { return line; }); })),
      schedule_(schedule),
      lane_(engine::RepublishLane::make(std::move(schedule))),
      browseStore_(std::make_shared<MemoryBrowseStore>()) {}

std::shared_ptr<TextIndex> TextIndex::make(std::set<TextKind> maintainedBrowseKinds, Schedule schedule,
                                           Monotonic monotonic, Trace trace) {
  std::shared_ptr<TextIndex> index(
      new TextIndex(std::move(maintainedBrowseKinds), std::move(schedule), std::move(monotonic), std::move(trace)));
  std::weak_ptr<TextIndex> weak = index;
  index->lane_->setOnWake([weak] {
    if (auto self = weak.lock()) self->publishPending();
  });
  return index;
}

// ---- notices ----------------------------------------------------------------------------

void TextIndex::changed(const TextKey& key) {
  bool ready;
  {
    std::lock_guard<std::mutex> guard(lock_);
    ready = readyLocked();
  }
  lane_->signal(key, key.kind(), ready);
}

void TextIndex::erased(const TextKey& key) {
  bool ready;
  {
    std::lock_guard<std::mutex> guard(lock_);
    browseNeedsRewrite_.insert(key.kind());
    ready = readyLocked();
  }
  lane_->signal(key, key.kind(), ready);
}

void TextIndex::deleteKey(const TextKey& key) {
  bool ready;
  {
    std::lock_guard<std::mutex> guard(lock_);
    bool known = pending_.contains(key) && pending_[key].has_value();
    if (!known && published_) {
      auto d = published_->directories.find(key.kind());
      known = d != published_->directories.end() && d->second->ridsOfKey.contains(key);
    }
    if (!known) return;
    pending_[key] = std::nullopt;
    browseNeedsRewrite_.insert(key.kind());
    ready = readyLocked();
  }
  lane_->signal(std::nullopt, key.kind(), ready);
}

void TextIndex::add(std::vector<TextRow> rows, const TextKey& key) {
  bool ready;
  {
    std::lock_guard<std::mutex> guard(lock_);
    pending_[key] = std::move(rows);
    ready = readyLocked();
  }
  lane_->signal(std::nullopt, key.kind(), ready);
}

void TextIndex::clear() {
  std::shared_ptr<BrowseStore> store;
  {
    std::lock_guard<std::mutex> guard(lock_);
    ++wipeGeneration_;
    std::erase_if(pending_, [](const auto& e) { return e.first.kind() != TextKind::memory; });
    store = browseStore_;
  }
  std::map<TextKind, SharedDirectory> fresh;
  std::vector<TextKind> failed;
  for (auto kind : engine::TextKinds::allCases) {
    if (kind == TextKind::memory || !maintained_.contains(kind)) continue;
    try {
      fresh[kind] = std::make_shared<const BrowseDirectory>(BrowseIndex::build(MapTextRowSource(), kind, *store, false));
    } catch (...) {
      failed.push_back(kind);
      trace_("browse index: wiping " + rawKindName(kind) + " FAILED (" + describe(std::current_exception()) +
             ") — its rewrite is owed to the next pass");
    }
  }
  bool ready;
  {
    std::lock_guard<std::mutex> guard(lock_);
    ready = readyLocked();
    if (ready) {
      for (auto& [kind, d] : fresh) published_->directories[kind] = std::move(d);
      published_->at = monotonic_();
    }
    browseNeedsRewrite_.insert(failed.begin(), failed.end());
  }
  for (auto kind : failed) lane_->signal(std::nullopt, kind, ready);
}

// ---- publishing ---------------------------------------------------------------------------

void TextIndex::drain(const std::set<TextKey>& keys) {
  std::shared_ptr<StoreTextRows> source;
  {
    std::lock_guard<std::mutex> guard(lock_);
    source = source_;
  }
  if (keys.empty() || !source) return;
  std::map<TextKey, std::optional<std::vector<TextRow>>> read;
  for (const auto& key : keys) {
    try {
      std::optional<std::vector<TextRow>> rows;
      switch (key.kind()) {
        case TextKind::memory:
          if (auto* notes = source->notes()) {
            if (auto note = notes->note(*key.number())) rows = std::vector<TextRow>{TextRows::memory(*note)};
          }
          break;
        case TextKind::moment:
          if (auto m = source->reader().momentTextRow(*key.number())) {
            std::vector<TextRows::Slice> slices;
            for (const auto& s : m->slices) slices.push_back({s.slice, s.text});
            auto r = TextRows::moment(*key.number(), m->at, m->title, slices);
            if (!r.empty()) rows = std::move(r);
          }
          break;
        case TextKind::meeting:
          rows = source->meeting(std::get<TextKey::Meeting>(key.value).key);
          break;
      }
      read[key] = std::move(rows);
    } catch (...) {
      {
        std::lock_guard<std::mutex> guard(lane_->lock);
        lane_->dirty.insert(key);
      }
      trace_("text index: re-read of " + key.description() + " failed (" + describe(std::current_exception()) +
             ") — kept as-is, will retry");
    }
  }
  std::lock_guard<std::mutex> guard(lock_);
  for (auto& [key, rows] : read) pending_[key] = std::move(rows);
}

void TextIndex::putBack(const engine::RepublishLane::Work& work) {
  std::lock_guard<std::mutex> guard(lane_->lock);
  lane_->dirty.insert(work.keys.begin(), work.keys.end());
  lane_->due.insert(work.kinds.begin(), work.kinds.end());
  lane_->running = false;
}

void TextIndex::publishPending() { publishPending(false); }

void TextIndex::bookRestWake(double after) {
  std::weak_ptr<TextIndex> weak = weak_from_this();
  schedule_(after, [weak] {
    if (auto self = weak.lock()) self->publishPending(true);
  });
}

void TextIndex::publishPending(bool afterRest) {
  std::optional<engine::RepublishLane::Work> work;
  std::optional<double> restFor;
  {
    std::lock_guard<std::mutex> guard(lane_->lock);
    if (afterRest) restBooked_ = false;
    if (lane_->running) return;
    const double now = indexUptime();
    if (!afterRest && now < restUntil_) {
      // Resting after a long pass: the wake booked for its end takes these changes.
      if (restBooked_) return;
      restBooked_ = true;
      restFor = restUntil_ - now;
    } else {
      lane_->running = true;
    }
  }
  if (restFor) {
    bookRestWake(*restFor);
    return;
  }
  work = lane_->take(maxKeysPerPass);
  if (!work) {
    goIdle();
    return;
  }
  for (;;) {
    {
      std::unique_lock<std::mutex> guard(lock_);
      if (!readyLocked()) {
        guard.unlock();
        putBack(*work);
        return;
      }
    }
    drain(work->keys);
    std::vector<TextKey> changedKeys;
    std::map<TextKey, std::vector<TextRow>> changedRows;
    std::set<TextKind> rewrite;
    std::set<TextKind> backlogged;
    Snapshot reusing;
    std::int64_t wipes = 0;
    std::shared_ptr<StoreTextRows> source;
    std::shared_ptr<BrowseStore> store;
    BrowseDrift drift;
    std::function<void(const std::set<TextKind>&)> onRebuild;
    std::function<void(const BrowsePass&)> onPass;
    std::function<void()> onPublished;
    std::shared_ptr<engine::WorkPacer> pacer;
    {
      std::unique_lock<std::mutex> guard(lock_);
      if (!readyLocked()) {
        guard.unlock();
        putBack(*work);
        return;
      }
      for (auto it = pending_.begin(); it != pending_.end();) {
        if (!work->kinds.contains(it->first.kind())) {
          ++it;
          continue;
        }
        changedKeys.push_back(it->first);
        if (it->second) changedRows[it->first] = std::move(*it->second);
        it = pending_.erase(it);
      }
      for (auto k : work->kinds) {
        if (browseNeedsRewrite_.contains(k)) rewrite.insert(k);
      }
      reusing = *published_;
      // A kind still taking a run of changes waits for its whole base before a
      // rebuild: keys were left over for the next pass, or it was rebuilt moments ago.
      backlogged = work->leftOver;
      for (auto k : work->kinds) {
        auto built = builtAt_.find(k);
        if (built != builtAt_.end() && monotonic_() - built->second < rebuildSpacingSeconds) backlogged.insert(k);
      }
      wipes = wipeGeneration_;
      source = source_;
      store = browseStore_;
      drift = browseDriftForTest_;
      onRebuild = onRebuildForTest_;
      onPass = browsePassForTest_;
      onPublished = onPublished_;
      pacer = pacer_;
    }
    std::optional<Snapshot> replaced;  // dropped outside the lock
    if (onRebuild) onRebuild(work->kinds);
    const double at = monotonic_();
    std::weak_ptr<TextIndex> weak = weak_from_this();
    auto result = pass(
        std::move(reusing), work->kinds, changedKeys, changedRows, at, *store, maintained_, rewrite, drift, source.get(),
        [weak, wipes](TextKind k, const SharedDirectory& d) {
          if (auto self = weak.lock()) self->publishBrowseDirectory(k, d, wipes);
        },
        trace_, backlogged, pacer != nullptr);
    if (pacer) pacer->spent(result.tally.seconds);
    {
      std::lock_guard<std::mutex> guard(lock_);
      retireOwed_.insert(result.retireOwed.begin(), result.retireOwed.end());
      if (wipeGeneration_ != wipes) {
        // The store was wiped while this pass read it: its snapshot still counts what
        // the wipe removed. Drop it, hand back the memories' changes (a wipe keeps
        // memories) unless newer ones came in, and run the work again on the wiped store.
        for (const auto& key : changedKeys) {
          if (key.kind() != TextKind::memory || pending_.contains(key)) continue;
          auto rows = changedRows.find(key);
          pending_[key] = rows == changedRows.end() ? std::nullopt
                                                    : std::optional<std::vector<TextRow>>(std::move(rows->second));
        }
        // What the dropped pass wrote to the browse store is rewritten from the store.
        for (auto k : work->kinds) {
          if (k != TextKind::memory && maintained_.contains(k)) browseNeedsRewrite_.insert(k);
        }
        trace_("text index: the store was wiped during a publishing pass — passing again");
        continue;
      }
      replaced = std::exchange(published_, std::move(result.snapshot));
      for (auto k : result.rewritten) browseNeedsRewrite_.erase(k);
      for (auto k : result.rebuilt) builtAt_[k] = monotonic_();
    }
    if (!result.rebuilt.empty()) {
      replaced.reset();
      giveBackHeap();
    }
    if (onPass) onPass(result.tally);
    if (onPublished) onPublished();
    std::optional<double> rest;
    bool book = false;
    bool idle = false;
    {
      std::lock_guard<std::mutex> guard(lane_->lock);
      const double now = indexUptime();
      if (result.tally.seconds >= restFloorSeconds) restUntil_ = now + restFactor * result.tally.seconds;
      idle = lane_->due.empty();
      if (!idle && now < restUntil_) {
        lane_->running = false;
        rest = restUntil_ - now;
        book = !restBooked_;
        restBooked_ = true;
      }
    }
    if (idle) {
      goIdle();
      return;
    }
    if (rest) {
      if (book) bookRestWake(*rest);
      return;
    }
    work = lane_->take(maxKeysPerPass);
    if (!work) {
      goIdle();
      return;
    }
  }
}

void TextIndex::setPacer(std::shared_ptr<engine::WorkPacer> pacer) {
  std::lock_guard<std::mutex> guard(lock_);
  pacer_ = std::move(pacer);
}

std::set<std::string> TextIndex::retiresOwed() const {
  std::lock_guard<std::mutex> guard(lock_);
  return retireOwed_;
}

void TextIndex::goIdle() {
  const auto pause = retireStep();
  std::optional<double> rest, retire;
  {
    std::lock_guard<std::mutex> guard(lane_->lock);
    lane_->running = false;
    // Changes signalled while the step ran found the lane running: a wake takes them,
    // at once or when the pass rest ends, never held back by the sweep's pause.
    if (!lane_->due.empty() && !restBooked_) {
      restBooked_ = true;
      rest = std::max(0.0, restUntil_ - indexUptime());
    }
    if (pause && !retireBooked_) {
      retireBooked_ = true;
      retire = *pause;
    }
  }
  if (rest) bookRestWake(*rest);
  if (retire) {
    std::weak_ptr<TextIndex> weak = weak_from_this();
    schedule_(*retire, [weak] {
      auto self = weak.lock();
      if (!self) return;
      {
        std::lock_guard<std::mutex> guard(self->lane_->lock);
        self->retireBooked_ = false;
      }
      // As any wake: a pass if changes came in, then the next step as the lane goes idle.
      self->publishPending(false);
    });
  }
}

std::optional<double> TextIndex::retireStep() {
  std::string kind;
  std::shared_ptr<BrowseStore> store;
  std::shared_ptr<engine::WorkPacer> pacer;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (retireOwed_.empty() || !pacer_) return std::nullopt;
    kind = *retireOwed_.begin();
    store = browseStore_;
    pacer = pacer_;
  }
  // A grant of nothing: the share is spent for now, and the step waits for it.
  const double granted = pacer->grant();
  if (granted <= 0) return std::max(pacer->wait(), restFloorSeconds);
  const double started = pacer->now();
  bool more = true;
  try {
    do {
      more = store->browseRetireSome(kind, 1);
    } while (more && pacer->now() - started < granted);
  } catch (...) {
    pacer->spent(pacer->now() - started);
    trace_("browse index: sweeping the replaced copy of " + kind + " failed (" + describe(std::current_exception()) +
           ") — tried again later");
    return std::max(pacer->wait(), 5.0);
  }
  pacer->spent(pacer->now() - started);
  bool owed = true;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!more) retireOwed_.erase(kind);
    owed = !retireOwed_.empty();
  }
  if (!more) trace_("browse index: the replaced copy of " + kind + " is swept");
  if (!owed) return std::nullopt;
  return pacer->wait();
}

TextIndex::PassResult TextIndex::pass(Snapshot reusing, const std::set<TextKind>& due,
                                      const std::vector<TextKey>& changedKeys,
                                      const std::map<TextKey, std::vector<TextRow>>& changedRows, double at,
                                      BrowseStore& browseStore, const std::set<TextKind>& browseKinds,
                                      const std::set<TextKind>& browseRewrite, BrowseDrift drift,
                                      const StoreTextRows* source,
                                      const std::function<void(TextKind, const SharedDirectory&)>& publishBrowse,
                                      const Trace& trace, const std::set<TextKind>& backlogged,
                                      bool deferRetire) {
  const double started = indexUptime();
  PassResult out;
  out.snapshot.directories = reusing.directories;
  for (auto kind : due) {
    if (!browseKinds.contains(kind)) continue;
    const bool rewrite = browseRewrite.contains(kind);
    const bool touched = std::any_of(changedKeys.begin(), changedKeys.end(), [&](const TextKey& k) { return k.kind() == kind; });
    if (!rewrite && !touched) continue;
    const std::string name = rawKindName(kind);
    auto previous = out.snapshot.directories.find(kind);
    const std::int64_t prevDelta = previous == out.snapshot.directories.end() ? 0 : previous->second->deltaCount();
    const std::int64_t prevDead = previous == out.snapshot.directories.end() ? 0 : previous->second->deadCount;
    // The one copy a pass makes: the touched kind's, which the changes are applied to
    // and which is then published as it stands. The published one stays whole for its
    // readers, and to revert to. The copy shares the published one's chunks of rows and
    // shards of keys; the apply clones only those its changes land in.
    BrowseDirectory current;
    if (previous != out.snapshot.directories.end()) current = *previous->second;
    try {
      auto applied = std::make_shared<const BrowseDirectory>(
          BrowseIndex::apply(changedRows, changedKeys, kind, std::move(current), browseStore, drift));
      ++out.tally.kinds;
      out.tally.appended += applied->deltaCount() - prevDelta;
      out.tally.tombstoned += applied->deadCount - prevDead;
      out.snapshot.directories[kind] = applied;
      publishBrowse(kind, applied);
      // The changes are in the store and published: a failure from here on reverts to
      // them, and the directory before them (as large as the kind) is let go now.
      reusing.directories[kind] = applied;
      bool rebuild = false;
      if (rewrite) {
        if (!source) {
          trace("browse index: " + name +
                " was erased from, and this index has no store to rebuild it from — the tombstones stand, the "
                "rewrite stays owed");
        } else {
          trace("browse index: " + name + " was erased from — republishing so the forgotten words leave the store");
          rebuild = true;
        }
      } else if (applied->needsCompaction(backlogged.contains(kind)) && source) {
        trace("browse index: " + name + " has " + std::to_string(applied->deltaCount()) + " delta rows and " +
              std::to_string(applied->deadCount) + " tombstones — republishing");
        rebuild = true;
      }
      if (rebuild) {
        auto rebuilt = std::make_shared<const BrowseDirectory>(BrowseIndex::build(*source, kind, browseStore, true));
        publishBrowse(kind, rebuilt);
        out.snapshot.directories[kind] = rebuilt;
        // The directory the changes made is let go before the old copy's retire, which
        // takes minutes over a large kind: held through it, a million moments' two
        // directories stayed resident side by side all that time.
        reusing.directories[kind] = rebuilt;
        applied.reset();
        giveBackHeap();
        if (deferRetire && !rewrite) {
          // The old copy is never read again (readers take the live one): its sweep
          // is paced by the caller, between passes.
          out.retireOwed.insert(name);
          ++out.tally.compactions;
          out.rebuilt.insert(kind);
          out.tally.route = BrowsePass::Route::incremental;
          continue;
        }
        try {
          browseStore.browseRetire(name);
          ++out.tally.compactions;
          out.rebuilt.insert(kind);
          if (rewrite) out.rewritten.insert(kind);
        } catch (...) {
          trace("browse index: " + name + " failed AFTER its promote (" + describe(std::current_exception()) +
                ") — the new copy stands, the sweep is owed to the next pass");
          continue;
        }
      }
      out.tally.route = BrowsePass::Route::incremental;
    } catch (...) {
      const auto why = describe(std::current_exception());
      if (auto old = reusing.directories.find(kind); old != reusing.directories.end()) {
        out.snapshot.directories[kind] = old->second;
        trace("browse index: " + name + " FAILED before its promote (" + why +
              ") — that kind reverts, the rest of the pass stands");
      } else {
        out.snapshot.directories.erase(kind);
        trace("browse index: " + name + " FAILED before its promote (" + why +
              ") — that kind is dropped, the rest of the pass stands");
      }
    }
  }
  out.snapshot.at = at;
  out.tally.handed = static_cast<std::int64_t>(changedKeys.size());
  out.tally.seconds = indexUptime() - started;
  return out;
}

void TextIndex::publishBrowseDirectory(TextKind kind, const SharedDirectory& directory,
                                       std::optional<std::int64_t> wipes) {
  std::function<void()> told;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (wipes && *wipes != wipeGeneration_) return;  // read before a wipe: it would bring wiped rows back
    if (!published_) return;
    published_->directories[kind] = directory;
    told = onPublished_;
  }
  if (told) told();
}

void TextIndex::setOnPublished(std::function<void()> told) {
  std::lock_guard<std::mutex> guard(lock_);
  onPublished_ = std::move(told);
}

// ---- loading and audit --------------------------------------------------------------------

void TextIndex::warm(std::shared_ptr<engine::DataReader> reader, std::shared_ptr<engine::NotesReader> notes,
                     std::shared_ptr<BrowseStore> browse) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    source_ = std::make_shared<StoreTextRows>(std::move(reader), std::move(notes));
    if (browse) browseStore_ = std::move(browse);
  }
  reload();
}

void TextIndex::reload() {
  std::shared_ptr<StoreTextRows> source;
  std::shared_ptr<BrowseStore> store;
  bool ready;
  {
    std::lock_guard<std::mutex> guard(lock_);
    source = source_;
    store = browseStore_;
    ready = readyLocked();
  }
  if (!source) return;
  {
    std::lock_guard<std::mutex> guard(lane_->lock);
    if (lane_->running) return;
    lane_->running = true;
  }
  std::map<TextKind, SharedDirectory> kept;
  for (auto kind : engine::TextKinds::allCases) {
    if (!maintained_.contains(kind)) continue;
    try {
      std::int64_t wipes;
      {
        std::lock_guard<std::mutex> guard(lock_);
        wipes = wipeGeneration_;
      }
      for (;;) {
        auto d = std::make_shared<const BrowseDirectory>(BrowseIndex::build(*source, kind, *store, false));
        std::int64_t now;
        {
          std::lock_guard<std::mutex> guard(lock_);
          now = wipeGeneration_;
        }
        if (now == wipes) {
          kept[kind] = std::move(d);
          std::lock_guard<std::mutex> guard(lock_);
          builtAt_[kind] = monotonic_();
          break;
        }
        trace_("browse index: the store was wiped while " + rawKindName(kind) + " was being read — reading it again");
        wipes = now;
      }
      if (ready) publishBrowseDirectory(kind, kept[kind]);
    } catch (...) {
      const auto why = describe(std::current_exception());
      if (ready) {
        trace_("browse index load of " + rawKindName(kind) + " FAILED (" + why +
               ") — that kind keeps its last good copy; the rest stand");
        continue;
      }
      trace_("browse index load of " + rawKindName(kind) + " FAILED (" + why + ") — staying not-ready");
      {
        std::lock_guard<std::mutex> guard(lane_->lock);
        lane_->running = false;
      }
      publishPending();
      return;
    }
  }
  std::int64_t rows = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!ready) published_ = Snapshot{std::move(kept), monotonic_()};
    rows = published_ ? published_->rows() : 0;
  }
  trace_("browse index ready — " + std::to_string(rows) + " rows");
  giveBackHeap();
  {
    std::lock_guard<std::mutex> guard(lane_->lock);
    lane_->running = false;
  }
  publishPending();
}

std::set<TextKey> TextIndex::indexedKeys() const {
  std::lock_guard<std::mutex> guard(lock_);
  std::set<TextKey> out;
  if (!published_) return out;
  for (const auto& [kind, d] : published_->directories) {
    for (const auto& [key, rids] : d->ridsOfKey) out.insert(key);
  }
  return out;
}

TextIndexAudit TextIndex::audit(bool reindex) {
  const auto before = indexedKeys();
  if (reindex) reload();
  const auto after = indexedKeys();
  TextIndexAudit a;
  {
    std::lock_guard<std::mutex> guard(lock_);
    a.ready = readyLocked();
    if (published_) {
      a.rows = published_->rows();
      a.bytes = published_->bytes();
      for (const auto& [kind, d] : published_->directories) {
        if (d->liveCount > 0) a.byKind[kind] = d->liveCount;
      }
    }
    a.pending = static_cast<std::int64_t>(pending_.size());
  }
  {
    std::lock_guard<std::mutex> guard(lane_->lock);
    a.pending += static_cast<std::int64_t>(lane_->dirty.size());
  }
  if (reindex) {
    for (const auto& k : after) a.added += before.contains(k) ? 0 : 1;
    for (const auto& k : before) a.removed += after.contains(k) ? 0 : 1;
  }
  return a;
}

// ---- inspection -----------------------------------------------------------------------------

bool TextIndex::isReady() const {
  std::lock_guard<std::mutex> guard(lock_);
  return readyLocked();
}

std::int64_t TextIndex::rowCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return published_ ? published_->rows() : 0;
}

std::vector<TextIndex::ResidentBytes> TextIndex::browseResidentBytes() const {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<ResidentBytes> out;
  if (!published_) return out;
  for (const auto& [kind, d] : published_->directories) out.push_back({rawKindName(kind), d->liveCount, d->residentBytes()});
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.kind < b.kind; });
  return out;
}

std::optional<BrowseDirectory> TextIndex::browseDirectory(TextKind kind) const {
  std::lock_guard<std::mutex> guard(lock_);
  if (!published_) return std::nullopt;
  auto it = published_->directories.find(kind);
  if (it == published_->directories.end()) return std::nullopt;
  return *it->second;
}

std::optional<TextIndex::Snapshot> TextIndex::snapshot() const {
  std::lock_guard<std::mutex> guard(lock_);
  return published_;
}

std::shared_ptr<BrowseStore> TextIndex::browseStore() const {
  std::lock_guard<std::mutex> guard(lock_);
  return browseStore_;
}

std::int64_t TextIndex::ownerRollupsRequested() const {
  std::lock_guard<std::mutex> guard(lock_);
  return ownerRollupsRequested_;
}

void TextIndex::noteOwnerRollup() {
  std::lock_guard<std::mutex> guard(lock_);
  ++ownerRollupsRequested_;
}

BrowseDrift TextIndex::browseDriftForTest() const {
  std::lock_guard<std::mutex> guard(lock_);
  return browseDriftForTest_;
}

void TextIndex::setBrowseDriftForTest(BrowseDrift drift) {
  std::lock_guard<std::mutex> guard(lock_);
  browseDriftForTest_ = drift;
}

void TextIndex::setBrowsePassForTest(std::function<void(const BrowsePass&)> hook) {
  std::lock_guard<std::mutex> guard(lock_);
  browsePassForTest_ = std::move(hook);
}

void TextIndex::setOnRebuildForTest(std::function<void(const std::set<TextKind>&)> hook) {
  std::lock_guard<std::mutex> guard(lock_);
  onRebuildForTest_ = std::move(hook);
}

}  // namespace quorvan::recall
