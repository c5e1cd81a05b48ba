// ScriptedReader: a store reader whose recall-related answers are set by the test,
// which logs the reads it is asked and can be told to fail one of them. Every other
// read answers that nothing is stored. With `together` it lets recall tiers be read
// side by side, and logs the threads its tier reads ran on.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "QuorvanEngine/Data/DataReader.h"

namespace quorvan::testing::recall {

using namespace quorvan::engine;

struct ScriptedReader : DataReader {
  using DataReader::recallMatches;

  std::map<std::string, std::int64_t> dwellOf, chapterDwellOf, visitsOf, inDegreeOf;
  std::map<std::string, Instant> lastAtOf;
  std::map<std::string, std::vector<Neighbour>> neighbourhood;
  std::map<std::pair<std::string, std::string>, std::int64_t> affinityOf;
  std::map<std::string, DistChapter> chapters;
  std::map<std::string, std::string> aliases;
  std::vector<ScoredID> entityHits, personHits;
  std::map<std::string, std::vector<Candidate>> neighbourCandidates, affinityCandidates;
  std::vector<Candidate> spanCandidates, reelCandidates;
  std::map<std::int64_t, Instant> times;          // moment times
  std::map<std::int64_t, Instant> noteTimes;      // note creation times (note tier windows)
  std::map<std::int64_t, std::string> chapterOf;  // moment -> chapter key
  std::map<std::int64_t, std::string> sessions;   // moment -> recorded session
  std::map<std::int64_t, std::vector<std::string>> refs;
  std::map<RecallTier, std::vector<RecallMatch>> tierRows;  // best first, whatever the query
  std::map<RecallTier, std::int64_t> documents;
  std::map<RecallTier, std::int64_t> ceilings;  // recallDocumentCeiling; none when absent
  std::map<std::string, std::int64_t> termDocuments;  // slice tier
  std::set<std::pair<RecallTier, std::string>> everyWordHits;  // (tier, AND-expression) that has a row
  std::map<std::int64_t, std::string> momentWords;  // moment -> its indexed text (as its title)

  std::vector<std::string> calls;
  std::string failing;  // the read that throws
  bool together = false;
  std::set<std::thread::id> tierThreads;
  mutable std::mutex lock;  // guards calls and tierThreads

  bool readsRecallTiersTogether() const override { return together; }
  void note(const std::string& call) {
    {
      std::lock_guard guard(lock);
      calls.push_back(call);
    }
    if (!failing.empty() && call.rfind(failing, 0) == 0) throw std::runtime_error("store down: " + call);
  }
  std::size_t count(const std::string& prefix) const {
    std::lock_guard guard(lock);
    std::size_t n = 0;
    for (const auto& c : calls) n += c.rfind(prefix, 0) == 0;
    return n;
  }

  std::int64_t dwell(const std::string& e) override { note("dwell " + e); return get(dwellOf, e); }
  std::int64_t chapterDwell(const std::string& e) override { note("chapterDwell " + e); return get(chapterDwellOf, e); }
  std::optional<Instant> lastAt(const std::string& e) override {
    note("lastAt " + e);
    auto it = lastAtOf.find(e);
    return it == lastAtOf.end() ? std::nullopt : std::optional<Instant>(it->second);
  }
  std::vector<Neighbour> neighbours(const std::string& e, std::int64_t, std::int64_t) override {
    note("neighbours " + e);
    auto it = neighbourhood.find(e);
    return it == neighbourhood.end() ? std::vector<Neighbour>{} : it->second;
  }
  std::int64_t affinity(const std::string& a, const std::string& b) override {
    note("affinity " + a + ">" + b);
    auto it = affinityOf.find({a, b});
    return it == affinityOf.end() ? 0 : it->second;
  }
  std::int64_t visits(const std::string& e) override { note("visits " + e); return get(visitsOf, e); }
  std::int64_t inDegree(const std::string& e) override { note("inDegree " + e); return get(inDegreeOf, e); }
  std::vector<ScoredID> resolveEntity(const Match& m, std::int64_t limit) override {
    note("resolveEntity " + m.string);
    return first(entityHits, limit);
  }
  std::optional<std::string> aliasOf(const std::string& a) override {
    note("aliasOf " + a);
    auto it = aliases.find(a);
    return it == aliases.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  std::vector<Candidate> neighboursOf(const std::string& e, std::int64_t cap) override {
    note("neighboursOf " + e);
    return first(neighbourCandidates[e], cap);
  }
  std::vector<Candidate> affinityNeighbours(const std::string& e, std::int64_t cap) override {
    note("affinityNeighbours " + e);
    return first(affinityCandidates[e], cap);
  }
  std::vector<Candidate> momentsInSpan(Instant, Instant, std::int64_t limit) override {
    note("momentsInSpan");
    return first(spanCandidates, limit);
  }
  std::vector<Candidate> reelTextSearch(const Match& m, std::optional<Instant>, std::optional<Instant>,
                                        std::int64_t limit) override {
    note("reelTextSearch " + m.string);
    return first(reelCandidates, limit);
  }
  std::vector<ScoredID> resolvePerson(const Match& m, std::int64_t limit) override {
    note("resolvePerson " + m.string);
    return first(personHits, limit);
  }
  std::optional<DistChapter> chapter(const std::string& id) override {
    note("chapter " + id);
    auto it = chapters.find(id);
    return it == chapters.end() ? std::nullopt : std::optional<DistChapter>(it->second);
  }
  std::vector<std::string> entities(std::int64_t id) override {
    note("entities " + std::to_string(id));
    return refs[id];
  }
  std::optional<std::string> momentSessionID(std::int64_t id) override {
    note("momentSessionID " + std::to_string(id));
    auto it = sessions.find(id);
    return it == sessions.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  std::map<std::int64_t, Instant> momentTimes(const std::vector<std::int64_t>& ids) override {
    note("momentTimes");
    std::map<std::int64_t, Instant> out;
    for (auto id : ids)
      if (auto it = times.find(id); it != times.end()) out.emplace(id, it->second);
    return out;
  }
  std::map<std::int64_t, std::string> chapterOfMoments(const std::vector<std::int64_t>& ids) override {
    note("chapterOfMoments " + std::to_string(ids.size()));
    std::map<std::int64_t, std::string> out;
    for (auto id : ids)
      if (auto it = chapterOf.find(id); it != chapterOf.end()) out.emplace(id, it->second);
    return out;
  }
  std::vector<RecallMatch> recallMatches(RecallTier tier, const Match& m, std::int64_t limit,
                                         const TimeWindow& window) override {
    note(std::string("recallMatches ") + tierName(tier) + " " + m.string);
    {
      std::lock_guard guard(lock);
      tierThreads.insert(std::this_thread::get_id());
    }
    if (m.string.empty() || limit < 1) return {};
    if (m.string.find(" AND ") != std::string::npos || limit == 1) {
      if (everyWordHits.contains({tier, m.string})) return {RecallMatch{1, 1}};
      if (m.string.find(" AND ") != std::string::npos) return {};
    }
    const auto& when = tier == RecallTier::note ? noteTimes : times;
    std::vector<RecallMatch> out;
    for (const auto& r : tierRows[tier]) {
      if (static_cast<std::int64_t>(out.size()) >= limit) break;
      if (!window.isUnbounded()) {
        auto it = when.find(r.owner);
        if (it == when.end() || !window.contains(it->second)) continue;
      }
      out.push_back(r);
    }
    return out;
  }
  std::int64_t recallDocumentCount(RecallTier tier) override {
    note(std::string("recallDocumentCount ") + tierName(tier));
    return documents[tier];
  }
  std::int64_t recallDocumentCountUpTo(RecallTier tier, std::int64_t atMost) override {
    note(std::string("recallDocumentCountUpTo ") + tierName(tier) + " " + std::to_string(atMost));
    return std::min(documents[tier], atMost);
  }
  std::optional<std::int64_t> recallDocumentCeiling(RecallTier tier) override {
    note(std::string("recallDocumentCeiling ") + tierName(tier));
    if (auto it = ceilings.find(tier); it != ceilings.end()) return it->second;
    return std::nullopt;
  }
  std::map<std::string, std::int64_t> recallTermDocuments(RecallTier tier, const std::vector<std::string>& terms) override {
    note(std::string("recallTermDocuments ") + tierName(tier));
    std::map<std::string, std::int64_t> out;
    for (const auto& t : terms)
      if (auto it = termDocuments.find(t); it != termDocuments.end()) out.emplace(t, it->second);
    return out;
  }

  static const char* tierName(RecallTier t) {
    return t == RecallTier::slice ? "slice" : t == RecallTier::title ? "title" : "note";
  }
  template <class M>
  static std::int64_t get(const M& m, const std::string& k) {
    auto it = m.find(k);
    return it == m.end() ? 0 : it->second;
  }
  template <class T>
  static std::vector<T> first(const std::vector<T>& v, std::int64_t n) {
    return std::vector<T>(v.begin(), v.begin() + std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(v.size()), n));
  }

  std::optional<Instant> lastSeenOf(const std::string&) override { return {}; }
  std::vector<DistChapter> chaptersInSpan(Instant, Instant) override { return {}; }
  std::vector<ChapterSubject> chapterSubjects(const std::string&) override { return {}; }
  std::vector<ChapterMoment> chapterMoments(const std::string&) override { return {}; }
  std::vector<DistChapter> chaptersLinking(const std::string&, std::int64_t) override { return {}; }
  std::vector<Moment> windowsAt(std::int64_t) override { return {}; }
  std::optional<std::string> frameHash(std::int64_t) override { return {}; }
  std::vector<BackLink> backLinks(const std::string&, std::int64_t) override { return {}; }
  std::vector<LedgerRow> dayLedger(Instant, Instant, std::int64_t) override { return {}; }
  std::vector<ThreadRow> dayThreads(Instant, Instant, std::int64_t) override { return {}; }
  std::vector<AgentThreadRow> dayAgentThreads(Instant, Instant) override { return {}; }
  std::vector<AppDwell> dayAppTotals(Instant, Instant) override { return {}; }
  std::vector<AppPresence> dayHoursByApp(Instant, Instant) override { return {}; }
  std::vector<PresenceSample> daySamples(Instant, Instant) override { return {}; }
  std::vector<DayCount> storageByDay() override { return {}; }
  std::int64_t storageBytes() override { return {}; }
  DistilCounts distilCounts() override { return {}; }
  std::int64_t meetingCount() override { return {}; }
  std::optional<CardFields> card(const std::string&, bool) override { return {}; }
  std::optional<std::string> matchExcerpt(std::int64_t, const Match&) override { return {}; }
  std::optional<MomentTextRow> momentTextRow(std::int64_t id) override {
    auto it = momentWords.find(id);
    if (it == momentWords.end()) return std::nullopt;
    return MomentTextRow{Instant(0), it->second, {}};
  }
  std::optional<std::string> chapterTitleOf(std::int64_t) override { return {}; }
  std::vector<MomentText> sliceTexts() override { return {}; }
  std::vector<MomentText> momentTitleTexts() override { return {}; }
  std::vector<RuleRow> rules() override { return {}; }
  std::optional<std::string> setting(const std::string&) override { return {}; }
  std::optional<Bytes> favicon(const std::string&) override { return {}; }
  std::vector<std::string> faviconHosts() override { return {}; }
};

}  // namespace quorvan::testing::recall
