#include "QuorvanEngine/Data/DataReader.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "QuorvanFoundations/Error.h"
#include "QuorvanEngine/Data/HoursCube.h"
#include "QuorvanFoundations/Text.h"
#include "QuorvanFoundations/WallClock.h"
#include "QuorvanEngine/Moment/SessionRef.h"

namespace quorvan::engine {

namespace {

// The first `limit` user-visible characters (grapheme clusters) of a UTF-8 text.
std::string graphemePrefix(const std::string& text, std::int64_t limit) {
  if (limit <= 0) return {};
  const std::string clean = text::wellFormed(text);
  const std::vector<std::size_t> bounds = text::graphemeBounds(clean);
  const auto last = static_cast<std::int64_t>(bounds.size()) - 1;
  return clean.substr(0, bounds[static_cast<std::size_t>(std::min(limit, last))]);
}

}  // namespace

std::vector<ScoredID> DataReader::resolveSessions(const Match&, std::int64_t) { return {}; }
std::optional<std::string> DataReader::cursorParent(const std::string&) { return std::nullopt; }
std::optional<std::string> DataReader::momentSessionID(std::int64_t) { return std::nullopt; }

std::map<std::int64_t, std::string> DataReader::momentWindowBundles(const std::vector<std::int64_t>& ids) {
  std::map<std::int64_t, std::string> out;
  for (auto id : ids) {
    for (const auto& m : windowsAt(id)) {
      if (m.id == id) {
        out.emplace(id, m.window.bundle);
        break;
      }
    }
  }
  return out;
}

std::map<std::int64_t, std::vector<std::string>> DataReader::momentFiles(const std::vector<std::int64_t>& ids) {
  std::map<std::int64_t, std::vector<std::string>> out;
  for (auto id : ids) {
    std::vector<std::string> files;
    for (const auto& ref : entities(id)) {
      if (ref.rfind("file:/", 0) != 0) continue;
      std::string path = ref.substr(5);
      bool seen = false;
      for (const auto& f : files) seen = seen || f == path;
      if (!seen) files.push_back(std::move(path));
    }
    if (!files.empty()) out[id] = std::move(files);
  }
  return out;
}

std::vector<SessionMoment> DataReader::sessionMoments(const std::string&, std::int64_t, std::int64_t) { return {}; }

std::map<std::int64_t, std::string> DataReader::cleanTextHeads(const std::vector<std::int64_t>& ids,
                                                               std::int64_t limit) {
  if (limit < 0) throw InvalidArgument("cleanTextHeads takes a limit of 0 or more");
  std::map<std::int64_t, std::string> out;
  for (auto id : ids) {
    if (auto clean = cleanText(id)) out[id] = graphemePrefix(clean->text, limit);
  }
  return out;
}

std::set<std::int64_t> DataReader::framedMoments(const std::vector<std::int64_t>& ids) {
  std::set<std::int64_t> out;
  for (auto id : ids)
    if (frameHash(id)) out.insert(id);
  return out;
}

std::map<std::int64_t, std::string> DataReader::momentAgentTools(const std::vector<std::int64_t>& ids) {
  std::map<std::int64_t, std::string> out;
  for (auto id : ids) {
    if (auto parts = SessionRef::first(sessionRefs(id))) out[id] = parts->tool;
  }
  return out;
}

std::optional<Bytes> DataReader::thumbnail(std::int64_t) { return std::nullopt; }
std::optional<Bytes> DataReader::frame(std::int64_t) { return std::nullopt; }

// The day's hours cube from the presence of its span; empty when the day has no span.
std::vector<AppHours> DataReader::settledDayCube(const std::string& day, const std::string& timeZone) {
  auto span = WallClock::span(day);
  if (!span) return {};
  return HoursCube::day(dayHoursByApp(span->start, span->end), timeZone);
}

std::vector<AttentionSample> DataReader::attentionSamples(Instant, Instant) { return {}; }
std::vector<std::pair<std::int64_t, Instant>> DataReader::allMomentTimes() { return {}; }

void DataReader::eachMomentSliceTexts(const MomentSliceTexts& each) {
  std::map<std::int64_t, std::vector<std::string>> byMoment;
  for (auto& t : sliceTexts()) byMoment[t.moment].push_back(std::move(t.text));
  for (auto& [moment, texts] : byMoment) each(moment, std::move(texts));
}
void DataReader::eachMomentTimeAndTitle(const MomentTimeAndTitle& each) {
  auto times = allMomentTimes();
  std::stable_sort(times.begin(), times.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  auto titles = momentTitleTexts();
  std::stable_sort(titles.begin(), titles.end(), [](const auto& a, const auto& b) { return a.moment < b.moment; });
  // Both in id order, merged: a moment with a title and no time (a reader without
  // times) still has its title, at time 0.
  auto time = times.begin();
  auto title = titles.begin();
  while (time != times.end() || title != titles.end()) {
    const bool takeTime = time != times.end() && (title == titles.end() || time->first <= title->moment);
    const bool takeTitle = title != titles.end() && (time == times.end() || title->moment <= time->first);
    const auto id = takeTime ? time->first : title->moment;
    each(id, takeTime ? time->second : Instant(0), takeTitle ? std::string_view(title->text) : std::string_view());
    if (takeTime) ++time;
    if (takeTitle) ++title;
  }
}
void DataReader::eachMomentText(const MomentTexts& each) {
  // Every time and title packed in id order and looked up by halving: a list of
  // strings (and before it a map's node apiece) cost several times the titles
  // themselves over millions of moments.
  std::vector<std::int64_t> ids;
  std::vector<Instant> times;
  std::vector<std::uint64_t> titleEnds;  // title i is titleText[titleEnds[i - 1], titleEnds[i])
  std::string titleText;
  eachMomentTimeAndTitle([&](std::int64_t id, Instant at, std::string_view title) {
    ids.push_back(id);
    times.push_back(at);
    titleText.append(title);
    titleEnds.push_back(titleText.size());
  });
  const auto titleOf = [&](std::size_t i) {
    const auto from = i == 0 ? 0 : titleEnds[i - 1];
    return std::string_view(titleText).substr(from, titleEnds[i] - from);
  };
  std::vector<bool> handed(ids.size(), false);
  eachMomentSliceTexts([&](std::int64_t id, std::vector<std::string> texts) {
    const auto at = std::lower_bound(ids.begin(), ids.end(), id);
    if (at == ids.end() || *at != id) {
      each(id, Instant(0), {}, std::move(texts));
      return;
    }
    const auto i = static_cast<std::size_t>(at - ids.begin());
    each(id, times[i], handed[i] ? std::string_view() : titleOf(i), std::move(texts));
    handed[i] = true;
  });
  // Then the moments with a title and no slice text.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (!handed[i] && !titleOf(i).empty()) each(ids[i], times[i], titleOf(i), {});
  }
}
std::optional<MomentTextRow> DataReader::momentTextRow(std::int64_t) { return std::nullopt; }
std::vector<RecallMatch> DataReader::recallMatches(RecallTier, const Match&, std::int64_t, const TimeWindow&) {
  return {};
}
std::int64_t DataReader::recallDocumentCount(RecallTier) { return 0; }
std::int64_t DataReader::recallDocumentCountUpTo(RecallTier tier, std::int64_t atMost) {
  return std::min(recallDocumentCount(tier), atMost);
}
std::optional<std::int64_t> DataReader::recallDocumentCeiling(RecallTier) { return std::nullopt; }
std::map<std::string, std::int64_t> DataReader::recallTermDocuments(RecallTier, const std::vector<std::string>&) {
  return {};
}
std::map<std::string, std::int64_t> DataReader::recallTermDocumentsUpTo(RecallTier tier,
                                                                        const std::vector<std::string>& terms,
                                                                        std::int64_t atMost) {
  auto counts = recallTermDocuments(tier, terms);
  for (auto& [term, n] : counts) n = std::min(n, atMost);
  return counts;
}
MinedTitleState DataReader::minedTitle(std::int64_t) { return MinedTitleState::notMined(); }
std::optional<CleanText> DataReader::cleanText(std::int64_t) { return std::nullopt; }
std::optional<std::string> DataReader::text(std::int64_t) { return std::nullopt; }
std::optional<Bytes> DataReader::lineBoxes(std::int64_t) { return std::nullopt; }
std::vector<MemberName> DataReader::chapterMemberNames(const std::string&) { return {}; }
std::vector<std::string> DataReader::recentAppTexts(const std::string&, std::int64_t) { return {}; }
std::vector<Utterance> DataReader::utterances(const std::string&, const std::optional<UtteranceCursor>&, std::int64_t) {
  return {};
}
std::vector<Utterance> DataReader::utteranceSearch(const Match&, const std::optional<std::string>&,
                                                   std::optional<Instant>, std::optional<Instant>, std::int64_t) {
  return {};
}
std::vector<std::string> DataReader::voiceBucketOrder(const std::string&) { return {}; }
std::optional<std::string> DataReader::meetingKey(const std::string&) { return std::nullopt; }
std::vector<MeetingBrief> DataReader::meetings(std::optional<Instant>, std::optional<Instant>) { return {}; }
std::vector<std::string> DataReader::corpusMeetings() { return {}; }
std::vector<MeetingLine> DataReader::meetingLines(const std::string&) { return {}; }
std::optional<MeetingRollup::Row> DataReader::meetingRollup(const std::string&) { return std::nullopt; }
std::optional<MeetingTitleRow> DataReader::meetingTitle(const std::string&) { return std::nullopt; }
std::map<std::string, MeetingTitleRow> DataReader::meetingTitles(const std::vector<std::string>&) { return {}; }
std::optional<Instant> DataReader::lastSpokenAt(const std::string&) { return std::nullopt; }
std::optional<std::int64_t> DataReader::momentAt(const std::string&, Instant) { return std::nullopt; }
std::optional<std::string> DataReader::speakerAt(const std::string&, Instant) { return std::nullopt; }
std::optional<ReelPicture> DataReader::reelFrame(const std::string&, Instant, double) { return std::nullopt; }
std::vector<RecordingRef> DataReader::pendingRecordings(std::int64_t) { return {}; }
std::int64_t DataReader::failedPermanentRecordingCount() { return 0; }
std::optional<MeetingDepth> DataReader::meetingDepth(const std::string&) { return std::nullopt; }

std::vector<RecallMatch> DataReader::recallMatches(RecallTier tier, const Match& match, std::int64_t limit) {
  return recallMatches(tier, match, limit, TimeWindow{});
}

std::vector<std::string> DataReader::sessionRefs(std::int64_t id) {
  std::vector<std::string> out;
  for (auto& ref : entities(id))
    if (ref.rfind("session:", 0) == 0) out.push_back(std::move(ref));
  return out;
}

CpuTotals DataReader::cpuTotals() { return {}; }

}  // namespace quorvan::engine
