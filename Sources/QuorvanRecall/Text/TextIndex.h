// TextIndex: the daemon's always-current view of the searchable text of memories,
// moments and meetings, held as one browse directory per kind over rows persisted in
// a BrowseStore. The stores send change notices (TextIndexSeam); the index batches
// them in its RepublishLane, re-reads the changed keys on the scheduler's queue,
// applies them to each kind's browse index and publishes a new immutable snapshot
// that readers pick up without waiting.
//
// Threads: notices come from any writer and only take `lock_` briefly, then signal
// the lane. Passes and loads run one at a time (the lane's `running` flag) and never
// hold `lock_` while they read the store or write the browse store. `lock_` and the
// lane's lock are never held together. The scheduler is injected: the daemon hands
// its background strand; the index starts no thread of its own.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QuorvanEngine/Recall/RepublishLane.h"
#include "QuorvanEngine/Recall/TextIndexSeam.h"
#include "QuorvanRecall/Browse/BrowseIndex.h"
#include "QuorvanRecall/Text/StoreTextRows.h"
#include "QuorvanFoundations/WorkPacer.h"

namespace quorvan::recall {

struct TextIndexAudit {
  bool ready = false;
  std::int64_t rows = 0;
  std::map<TextKind, std::int64_t> byKind;
  std::int64_t pending = 0;
  std::int64_t added = 0;
  std::int64_t removed = 0;
  std::int64_t bytes = 0;
  friend bool operator==(const TextIndexAudit&, const TextIndexAudit&) = default;
};

struct TextBrowseHit {
  TextRow row;
  double score = 0;
  friend bool operator==(const TextBrowseHit&, const TextBrowseHit&) = default;
};

struct TextBrowse {
  using Counts = std::vector<std::pair<std::string, std::int64_t>>;
  std::int64_t total = 0;
  std::vector<TextBrowseHit> page;
  Counts byType;
  Counts byScope;
  std::vector<BrowseFilterCount> byFilter;
  Counts byKind;
  bool narrowed = true;
  BrowseOrder order = BrowseOrder::newest;
  friend bool operator==(const TextBrowse&, const TextBrowse&) = default;
};

class TextIndex final : public engine::TextIndexSeam, public std::enable_shared_from_this<TextIndex> {
 public:
  using Schedule = engine::RepublishLane::Schedule;
  using Trace = std::function<void(const std::string&)>;
  using Monotonic = std::function<double()>;

  // A published directory is never changed: a pass that touches a kind publishes a
  // new one in its place, and the kinds it leaves alone are shared, not copied, by the
  // next snapshot and by every reader holding them.
  using SharedDirectory = std::shared_ptr<const BrowseDirectory>;
  struct Snapshot {
    std::map<TextKind, SharedDirectory> directories;
    double at = 0;
    std::int64_t rows() const;
    std::int64_t bytes() const;
  };

  struct BrowsePass {
    enum class Route { untouched, incremental };
    Route route = Route::untouched;
    std::int64_t kinds = 0;
    std::int64_t appended = 0;
    std::int64_t tombstoned = 0;
    std::int64_t compactions = 0;
    std::int64_t handed = 0;
    double seconds = 0;
  };

  struct ResidentBytes {
    std::string kind;
    std::int64_t rows = 0;
    std::int64_t bytes = 0;
    friend bool operator==(const ResidentBytes&, const ResidentBytes&) = default;
  };

  // Not ready: no snapshot and no source until warm() loads it. `schedule` runs a
  // piece of work after a delay on the owner's background strand (no default: the
  // index owns no thread); `trace` defaults to the diagnostic trace, tag "recall".
  static std::shared_ptr<TextIndex> make(std::set<TextKind> maintainedBrowseKinds, Schedule schedule,
                                         Monotonic monotonic = nullptr, Trace trace = nullptr);

  // ---- notices (never fail, never wait for a pass) ----
  void changed(const TextKey& key) override;
  void deleteKey(const TextKey& key) override;
  void erased(const TextKey& key) override;
  // Every moment and meeting is gone; memories stay.
  void clear() override;
  // Ready-made rows for a key, without a store read.
  void add(std::vector<TextRow> rows, const TextKey& key);
  void edit(std::vector<TextRow> rows, const TextKey& key) { add(std::move(rows), key); }

  // ---- browsing ----
  // One faceted browse over the published snapshot; none while the index is warming
  // or cannot answer truthfully (never an empty page passed off as complete). A kind
  // that moves under the read is read once more when a newer snapshot is published.
  std::optional<TextBrowse> browse(const std::string& term, const std::set<TextKind>& kinds,
                                   std::optional<TextKind> page, const std::optional<std::string>& type,
                                   const std::vector<std::string>& scopes, const BrowseIndex::Picks& filters,
                                   std::int64_t limit, std::int64_t offset, std::optional<BrowseOrder> order);
  // One attempt; throws BrowseStale or a store error.
  std::optional<TextBrowse> browseOnce(const std::string& term, const std::set<TextKind>& kinds,
                                       std::optional<TextKind> page, const std::optional<std::string>& type,
                                       const std::vector<std::string>& scopes, const BrowseIndex::Picks& filters,
                                       std::int64_t limit, std::int64_t offset, std::optional<BrowseOrder> order);
  std::map<std::string, std::int64_t> generationsAtRead() const;
  static TextBrowse::Counts ranked(const std::map<std::string, std::int64_t>& counts);

  // ---- loading and audit ----
  // Binds the index to the store's readers (and a persistent browse store when
  // given), then reloads.
  void warm(std::shared_ptr<engine::DataReader> reader, std::shared_ptr<engine::NotesReader> notes,
            std::shared_ptr<BrowseStore> browse = nullptr);
  void reload();
  TextIndexAudit audit(bool reindex);
  std::set<TextKey> indexedKeys() const;

  // ---- inspection ----
  bool isReady() const;
  std::int64_t rowCount() const;
  std::vector<ResidentBytes> browseResidentBytes() const;
  std::optional<BrowseDirectory> browseDirectory(TextKind kind) const;
  std::optional<Snapshot> snapshot() const;
  std::shared_ptr<BrowseStore> browseStore() const;
  const std::set<TextKind>& maintainedKinds() const { return maintained_; }
  std::int64_t ownerRollupsRequested() const;
  void noteOwnerRollup();
  BrowseDrift browseDriftForTest() const;
  void setBrowseDriftForTest(BrowseDrift drift);
  void setBrowsePassForTest(std::function<void(const BrowsePass&)> hook);
  void setOnRebuildForTest(std::function<void(const std::set<TextKind>&)> hook);
  // Told after each publication of a snapshot (on the publishing thread, outside the
  // index's lock): what a browse answers may have moved.
  void setOnPublished(std::function<void()> told);

  // Paces the index's background share with the backlog's catch-up: each pass is
  // charged to `pacer`, and the copy a compaction replaced is swept a few writes at a
  // time at the pacer's grants, between passes, instead of all at once inside the pass
  // (minutes over a large kind, while nothing new was published). A kind rewritten
  // because something was erased is still swept at once: the forgotten words leave the
  // store with its pass. Readers never see a copy being swept. None: unpaced.
  void setPacer(std::shared_ptr<engine::WorkPacer> pacer);
  // The kinds whose replaced copy is still being swept.
  std::set<std::string> retiresOwed() const;

  // One publishing run: what the lane's wake calls. A pass that took a while (a
  // large kind's directory is copied once a pass) is followed by a rest of
  // restFactor times its length before the next starts, so publishing a long run of
  // changes (a backlog worked off) costs a bounded share of a core, and each pass
  // takes all that came in meanwhile.
  void publishPending();
  static constexpr double restFactor = 2;
  static constexpr double restFloorSeconds = 0.02;  // passes shorter than this never rest
  // A pass reads and applies at most this many changed keys; the rest wait for the
  // next. A pass after a rest took every key changed meanwhile, and a backlog worked
  // off during a long rest had tens of thousands (each key's rows and words held at
  // once, hundreds of MB over a large store).
  static constexpr std::size_t maxKeysPerPass = 2048;
  // A kind rebuilt (loaded, or compacted) less than this long ago is not compacted
  // again before its changes are as many as its base: a backlog the index keeps up with
  // pass by pass (a migrated store's slice cut) would otherwise rebuild the whole kind
  // at every eighth of its rows.
  static constexpr double rebuildSpacingSeconds = 600;

  // The pass over copies, free of the index's locks: applies the changes of the due
  // kinds, rebuilds where a rewrite is owed or compaction is due, and answers the
  // new snapshot, its tally and the kinds rewritten. `reusing` is what a kind that
  // fails reverts to; a kind's old directory is let go as soon as its changes are
  // published, so a rebuild after them never holds it beside its own.
  // With `deferRetire`, a compaction leaves its old copy's sweep to the caller
  // (`retireOwed`, by kind name) instead of running it.
  struct PassResult {
    Snapshot snapshot;
    BrowsePass tally;
    std::set<TextKind> rewritten;
    std::set<TextKind> rebuilt;
    std::set<std::string> retireOwed;
  };
  static PassResult pass(Snapshot reusing, const std::set<TextKind>& due, const std::vector<TextKey>& changedKeys,
                         const std::map<TextKey, std::vector<TextRow>>& changedRows, double at, BrowseStore& browseStore,
                         const std::set<TextKind>& browseKinds, const std::set<TextKind>& browseRewrite,
                         BrowseDrift drift, const StoreTextRows* source,
                         const std::function<void(TextKind, const SharedDirectory&)>& publishBrowse,
                         const Trace& trace, const std::set<TextKind>& backlogged = {}, bool deferRetire = false);

 private:
  TextIndex(std::set<TextKind> kinds, Schedule schedule, Monotonic monotonic, Trace trace);
  bool readyLocked() const { return published_.has_value(); }
  void drain(const std::set<TextKey>& keys);
  // With `wipes`, only while no wipe has happened since that generation was read.
  void publishBrowseDirectory(TextKind kind, const SharedDirectory& directory,
                              std::optional<std::int64_t> wipes = std::nullopt);
  void putBack(const engine::RepublishLane::Work& work);
  // `afterRest`: the wake booked at the end of a rest, which runs whatever the clock says.
  void publishPending(bool afterRest);
  void bookRestWake(double after);
  // Called with the lane's `running` held, as the lane goes idle: one paced step of
  // the owed sweeps, then `running` released and the next step's wake booked (and a
  // pass's, for changes that came in meanwhile). Passes never wait for a step's pause.
  void goIdle();
  // One step; the seconds to wait before the next while more is owed.
  std::optional<double> retireStep();

  const std::set<TextKind> maintained_;
  const Monotonic monotonic_;
  std::map<TextKind, double> builtAt_;  // monotonic_() at each kind's last whole build; guarded by lock_
  const Trace trace_;
  const Schedule schedule_;
  std::shared_ptr<engine::RepublishLane> lane_;
  // Guarded by the lane's lock: no pass starts before restUntil_ (uptime seconds)
  // but the one booked for then (restBooked_).
  double restUntil_ = 0;
  bool restBooked_ = false;
  bool retireBooked_ = false;  // a wake for the next sweep step is booked

  mutable std::mutex lock_;  // guards every field below
  std::optional<Snapshot> published_;
  std::shared_ptr<StoreTextRows> source_;
  std::shared_ptr<BrowseStore> browseStore_;
  std::set<TextKind> browseNeedsRewrite_;
  std::int64_t wipeGeneration_ = 0;
  // A key's rows waiting to be published; an empty optional is a removal.
  std::map<TextKey, std::optional<std::vector<TextRow>>> pending_;
  std::function<void(const std::set<TextKind>&)> onRebuildForTest_;
  BrowseDrift browseDriftForTest_ = BrowseDrift::none;
  std::function<void(const BrowsePass&)> browsePassForTest_;
  std::function<void()> onPublished_;
  std::int64_t ownerRollupsRequested_ = 0;
  std::shared_ptr<engine::WorkPacer> pacer_;
  std::set<std::string> retireOwed_;  // kinds whose replaced copy is still being swept
};

}  // namespace quorvan::recall
