// Distiller: the chapter state machine of the distillation pass. It holds a bookmark
// (the latest moment of a sealed chapter), the chapters sealed so far, the one live
// chapter's id and latest moment, the counter of minted "ch:<n>" ids, the links
// attached to chapters and the moments after the bookmark. Each `distil` re-cuts only
// the pending moments, so a pass costs the live tail, not the history.
//
// It never touches the store; the driver restores it from the stored chapters at
// start (there is no snapshot file). No lock: one thread owns it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QuorvanEngine/Distil/Chapters/Chapter.h"
#include "QuorvanEngine/Distil/Chapters/DistChapter.h"
#include "QuorvanEngine/Moment/Moment.h"
#include "QuorvanEngine/Moment/MomentStore.h"

namespace quorvan::engine {

class Distiller {
 public:
  static constexpr double idleGap = 600;
  static constexpr std::int64_t topicFloor = 120;

  struct Snapshot {
    double bookmarkAt = -1;
    std::int64_t bookmarkID = -1;
    std::vector<DistChapter> sealed;
    std::optional<std::string> liveID;
    std::optional<std::int64_t> liveLastMoment;
    std::int64_t seq = 0;
    std::map<std::string, std::vector<std::string>> links;
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
  };

  struct SealLine {
    double at;
    std::int64_t id;
  };

  Distiller() = default;

  void ingest(const std::vector<Moment>& moments, const std::map<std::int64_t, std::vector<std::string>>& refs);
  // The chapters after this pass's cut: the sealed ones from the `fromSealed`-th on (in
  // the order they were sealed), then the live one if any. A caller that has handled the
  // earlier sealed chapters asks from there, so a pass costs what changed, not the history.
  std::vector<DistChapter> distil(Instant now, std::size_t fromSealed = 0);
  std::size_t sealedCount() const { return sealed_.size(); }
  void sealLiveIfIdle(Instant now, double idleGap);
  void attach(const std::string& ref, const std::string& chapter);
  std::vector<std::string> links(const std::string& chapter) const;
  std::set<std::string> consumeDirtyLinks();
  std::vector<std::int64_t> liveIDs() const;
  bool isPending(std::int64_t id) const { return pending_.contains(id); }
  // A moment after the bookmark as last ingested, with its refs; none for any other.
  struct Pending {
    Moment row;
    std::vector<std::string> refs;
  };
  const Pending* pending(std::int64_t id) const {
    auto it = pending_.find(id);
    return it == pending_.end() ? nullptr : &it->second;
  }
  void evict(std::int64_t id) { pending_.erase(id); }
  SealLine sealLine() const { return {bookmarkAt_, bookmarkID_}; }
  Snapshot snapshot() const;
  // Takes the snapshot over: a migrated store's sealed chapters hold every moment.
  void restore(Snapshot snapshot);
  void seedSeq(const std::vector<std::string>& pastStored);

  std::size_t pendingCount() const { return pending_.size(); }

 private:
  bool afterBookmark(const Moment& m) const;
  MomentStore pendingStore() const;
  std::string idFor(const Chapter& c);
  DistChapter sealedFrom(const Chapter& c, const std::string& id) const;
  void trimPending();

  double bookmarkAt_ = -1.0;
  std::int64_t bookmarkID_ = -1;
  std::vector<DistChapter> sealed_;
  std::optional<std::string> liveID_;
  std::optional<std::int64_t> liveLastMoment_;
  std::int64_t seq_ = 0;
  std::map<std::string, std::set<std::string>> linksByChapter_;
  std::map<std::int64_t, Pending> pending_;
  std::set<std::string> dirtyLinks_;
};

// JSON {"bookmarkAt", "bookmarkID", "sealed", "liveID"?, "liveLastMoment"?, "seq",
// "links"}; the two optional keys are left out when absent.
void toJson(Json& out, const Distiller::Snapshot& v);
void fromJson(const JsonIn& in, Distiller::Snapshot& v);

// "ch:<n>" with a non-empty run of decimal digits: n; anything else: nothing.
std::optional<std::int64_t> chapterNumber(std::string_view id);

}  // namespace quorvan::engine
