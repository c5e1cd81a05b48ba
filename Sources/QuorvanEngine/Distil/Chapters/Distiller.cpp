#include "QuorvanEngine/Distil/Chapters/Distiller.h"

#include <algorithm>
#include <charconv>

#include "QuorvanEngine/Distil/Chapters/ChapterPipeline.h"
#include "QuorvanFoundations/Json.h"

namespace quorvan::engine {

namespace {

bool after(const Moment& a, double at, std::int64_t id) {
  return a.at.seconds > at || (a.at.seconds == at && a.id > id);
}

}  // namespace

std::optional<std::int64_t> chapterNumber(std::string_view id) {
  if (!id.starts_with("ch:")) return std::nullopt;
  auto rest = id.substr(3);
  if (rest.empty()) return std::nullopt;
  for (char c : rest)
    if (c < '0' || c > '9') return std::nullopt;
  std::int64_t n = 0;
  auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
  if (ec != std::errc() || p != rest.data() + rest.size()) return std::nullopt;
  return n;
}

bool Distiller::afterBookmark(const Moment& m) const { return after(m, bookmarkAt_, bookmarkID_); }

void Distiller::ingest(const std::vector<Moment>& moments,
                       const std::map<std::int64_t, std::vector<std::string>>& refs) {
  for (const auto& m : moments) {
    if (!afterBookmark(m)) continue;
    auto it = refs.find(m.id);
    pending_[m.id] = Pending{m, it == refs.end() ? std::vector<std::string>{} : it->second};
  }
}

MomentStore Distiller::pendingStore() const {
  MomentStore store;
  for (const auto& [id, p] : pending_) store.append(p.row, std::nullopt, std::nullopt, p.refs);
  return store;
}

std::string Distiller::idFor(const Chapter& c) {
  if (liveLastMoment_ && liveID_ &&
      std::find(c.momentIDs.begin(), c.momentIDs.end(), *liveLastMoment_) != c.momentIDs.end())
    return *liveID_;
  return "ch:" + std::to_string(seq_++);
}

DistChapter Distiller::sealedFrom(const Chapter& c, const std::string& id) const {
  DistChapter d;
  d.id = id;
  d.momentIDs = c.momentIDs;
  d.kind = c.kind;
  d.start = c.start;
  d.end = c.end;
  d.sealed = true;
  d.titleState = TitleState::pending();
  return d;
}

void Distiller::trimPending() {
  std::erase_if(pending_, [&](const auto& e) { return !afterBookmark(e.second.row); });
}

std::vector<DistChapter> Distiller::distil(Instant now, std::size_t fromSealed) {
  auto withLinks = [&](DistChapter d) {
    d.links = links(d.id);
    d.dwell = 0;
    return d;
  };
  std::vector<Chapter> cut;
  if (!pending_.empty()) cut = ChapterPipeline::chapters(pendingStore(), now, idleGap, topicFloor);
  std::vector<DistChapter> out;
  const auto sealedFromHere = [&] {
    for (std::size_t i = std::min(fromSealed, sealed_.size()); i < sealed_.size(); ++i)
      out.push_back(withLinks(sealed_[i]));
  };
  if (cut.empty()) {
    sealedFromHere();
    return out;
  }
  std::vector<std::string> ids;
  ids.reserve(cut.size());
  for (const auto& c : cut) ids.push_back(idFor(c));
  const Moment* newest = nullptr;
  for (std::size_t i = 0; i + 1 < cut.size(); ++i) {
    sealed_.push_back(sealedFrom(cut[i], ids[i]));
    for (auto id : cut[i].momentIDs)
      if (auto it = pending_.find(id); it != pending_.end())
        if (!newest || after(it->second.row, newest->at.seconds, newest->id)) newest = &it->second.row;
  }
  if (newest && afterBookmark(*newest)) {
    bookmarkAt_ = newest->at.seconds;
    bookmarkID_ = newest->id;
  }
  trimPending();
  const Chapter& live = cut.back();
  liveID_ = ids.back();
  liveLastMoment_.reset();
  const Moment* last = nullptr;
  for (auto id : live.momentIDs)
    if (auto it = pending_.find(id); it != pending_.end())
      if (!last || after(it->second.row, last->at.seconds, last->id)) last = &it->second.row;
  if (last) liveLastMoment_ = last->id;

  out.reserve(sealed_.size() - std::min(fromSealed, sealed_.size()) + 1);
  sealedFromHere();
  DistChapter l = sealedFrom(live, ids.back());
  l.sealed = false;
  out.push_back(withLinks(std::move(l)));
  return out;
}

void Distiller::sealLiveIfIdle(Instant now, double gap) {
  if (!liveLastMoment_) return;
  auto it = pending_.find(*liveLastMoment_);
  if (it == pending_.end()) return;
  double lastAt = it->second.row.at.seconds;
  if (!(now.seconds - lastAt > gap)) return;
  auto cut = ChapterPipeline::chapters(pendingStore(), Instant(lastAt), idleGap, topicFloor);
  for (const auto& c : cut) sealed_.push_back(sealedFrom(c, idFor(c)));
  const Moment* newest = nullptr;
  for (const auto& [id, p] : pending_)
    if (!newest || after(p.row, newest->at.seconds, newest->id)) newest = &p.row;
  if (newest) {
    bookmarkAt_ = newest->at.seconds;
    bookmarkID_ = newest->id;
  }
  liveID_.reset();
  liveLastMoment_.reset();
  trimPending();
}

void Distiller::attach(const std::string& ref, const std::string& chapter) {
  if (linksByChapter_[chapter].insert(ref).second) dirtyLinks_.insert(chapter);
}

std::vector<std::string> Distiller::links(const std::string& chapter) const {
  auto it = linksByChapter_.find(chapter);
  if (it == linksByChapter_.end()) return {};
  return {it->second.begin(), it->second.end()};
}

std::set<std::string> Distiller::consumeDirtyLinks() { return std::exchange(dirtyLinks_, {}); }

std::vector<std::int64_t> Distiller::liveIDs() const {
  std::vector<std::int64_t> out;
  for (const auto& [id, p] : pending_)
    if (p.row.focusState == FocusState::live) out.push_back(id);
  return out;
}

Distiller::Snapshot Distiller::snapshot() const {
  Snapshot s{bookmarkAt_, bookmarkID_, sealed_, liveID_, liveLastMoment_, seq_, {}};
  for (const auto& [id, set] : linksByChapter_) s.links[id] = {set.begin(), set.end()};
  return s;
}

void Distiller::restore(Snapshot s) {
  bookmarkAt_ = s.bookmarkAt;
  bookmarkID_ = s.bookmarkID;
  sealed_ = std::move(s.sealed);
  liveID_ = s.liveID;
  liveLastMoment_ = s.liveLastMoment;
  seq_ = s.seq;
  linksByChapter_.clear();
  for (const auto& [id, list] : s.links) linksByChapter_[id] = {list.begin(), list.end()};
}

void Distiller::seedSeq(const std::vector<std::string>& pastStored) {
  std::optional<std::int64_t> m;
  for (const auto& id : pastStored)
    if (auto n = chapterNumber(id)) m = std::max(m.value_or(*n), *n);
  if (m && *m < std::numeric_limits<std::int64_t>::max()) seq_ = std::max(seq_, *m + 1);
}

void toJson(Json& out, const Distiller::Snapshot& v) {
  out = Json::object();
  json::put(out, "bookmarkAt", v.bookmarkAt);
  json::put(out, "bookmarkID", v.bookmarkID);
  json::put(out, "sealed", v.sealed);
  json::put(out, "liveID", v.liveID);
  json::put(out, "liveLastMoment", v.liveLastMoment);
  json::put(out, "seq", v.seq);
  json::put(out, "links", v.links);
}

void fromJson(const JsonIn& in, Distiller::Snapshot& v) {
  in.expectObject();
  v.bookmarkAt = in.req<double>("bookmarkAt");
  v.bookmarkID = in.req<std::int64_t>("bookmarkID");
  v.sealed = in.req<std::vector<DistChapter>>("sealed");
  v.liveID = in.opt<std::string>("liveID");
  v.liveLastMoment = in.opt<std::int64_t>("liveLastMoment");
  v.seq = in.req<std::int64_t>("seq");
  v.links = in.req<std::map<std::string, std::vector<std::string>>>("links");
}

}  // namespace quorvan::engine
