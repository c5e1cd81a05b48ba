// The meeting reads: the list, one transcript as text or as a record, transcript
// search, per-speaker statistics and what was said and on screen at one instant.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "QuorvanDaemon/Gateway/Reads/GatewayRead.h"
#include "QuorvanFoundations/UtteranceWitness.h"
#include "QuorvanEngine/Distil/Meeting/MeetingRollup.h"
#include "QuorvanFoundations/Text.h"
#include "QuorvanFoundations/WallClock.h"

namespace quorvan::daemon {

namespace {

using Reply = wire::GatewayResponse;

Reply noTranscript(const std::string& id) { return Reply::failure("no transcript for " + id); }

std::string lowerText(std::string_view s) { return text::lower(s); }

std::string titleSource(engine::MeetingTitleSource s) {
  return std::string(s == engine::MeetingTitleSource::model ? "model" : "derived") + "-generated";
}

std::int64_t wordCount(std::string_view text) {
  std::int64_t n = 0;
  bool in = false;
  for (char c : text) {
    bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (!blank && !in) ++n;
    in = !blank;
  }
  return n;
}

}  // namespace

std::map<std::string, std::string> GatewayRead::speakerNMap(const std::vector<std::string>& order) {
  std::map<std::string, std::string> out;
  for (std::size_t i = 0; i < order.size(); ++i) out.emplace(order[i], "Speaker " + std::to_string(i + 1));
  return out;
}

std::string GatewayRead::lineLabel(const engine::Utterance& line, const std::map<std::string, std::string>& speakerN) {
  if (line.speaker) return *line.speaker;
  if (line.bucket) {
    if (auto found = speakerN.find(*line.bucket); found != speakerN.end()) return found->second;
  }
  return line.stream == "me" ? "You" : "Unknown";
}

std::string GatewayRead::transcriptLine(const engine::Utterance& line,
                                        const std::map<std::string, std::string>& speakerN, bool times) {
  std::string text = line.text;
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\r', ' ');
  std::string out = lineLabel(line, speakerN) + ": " + text;
  return times ? engine::WallClock::hhmmss(line.at) + " " + out : out;
}

std::vector<std::string> GatewayRead::namedSpeakers(const std::vector<engine::Utterance>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) {
    if (l.stream == "them" && l.speaker && std::find(out.begin(), out.end(), *l.speaker) == out.end()) {
      out.push_back(*l.speaker);
    }
  }
  return out;
}

std::vector<engine::Utterance> GatewayRead::allUtterances(const std::string& key) const {
  std::vector<engine::Utterance> all;
  std::optional<engine::UtteranceCursor> after;
  while (true) {
    auto page = store().utterances(key, after, transcriptPageCap);
    all.insert(all.end(), page.begin(), page.end());
    if (static_cast<std::int64_t>(page.size()) < transcriptPageCap) break;
    after = engine::UtteranceCursor{page.back().at, page.back().rowid};
  }
  return all;
}

std::optional<std::string> GatewayRead::meetingKeyOf(const std::string& id) const {
  if (id.rfind("ch:", 0) == 0) return store().meetingKey(id);
  return id;
}

std::string GatewayRead::unnamedGuests(const std::string& meeting) const {
  std::size_t voices = 0;
  try {
    voices = store().voiceBucketOrder(meeting).size();
  } catch (...) {
    voices = 0;  // the list still answers; the count falls back to one guest
  }
  return voices < 2 ? std::string(unnamedGuest) : std::to_string(voices) + " unnamed guests";
}

Reply GatewayRead::meetingList(const std::optional<std::string>& day, const std::optional<std::string>& person,
                               const std::optional<std::string>& app, Instant now) const {
  std::string label = "all";
  std::optional<Instant> from, to;
  if (day) {
    auto resolved = engine::WallClock::resolveDay(*day, now);
    auto span = resolved ? engine::WallClock::span(*resolved) : std::nullopt;
    if (!span) return Reply::failure("unrecognized day '" + *day + "' \u2014 use YYYY-MM-DD, today, or yesterday");
    label = *resolved;
    from = span->start;
    to = span->end;
  }
  auto meetings = store().meetings(from, to);
  if (app) {
    auto wanted = lowerText(*app);
    std::erase_if(meetings, [&](const engine::MeetingBrief& m) {
      std::vector<std::string> pieces;
      std::size_t start = 0;
      while (pieces.size() < 3) {
        auto colon = pieces.size() == 2 ? std::string::npos : m.meeting.find(':', start);
        pieces.push_back(m.meeting.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
      }
      bool three = pieces.size() == 3 && std::none_of(pieces.begin(), pieces.end(), [](auto& p) { return p.empty(); });
      std::string meetingApp = three && pieces[0] == "meeting" ? pieces[1] : m.meeting;
      return lowerText(meetingApp) != wanted;
    });
  }
  if (person) {
    auto wanted = lowerText(*person);
    std::erase_if(meetings, [&](const engine::MeetingBrief& m) {
      return std::none_of(m.speakers.begin(), m.speakers.end(), [&](const auto& s) { return lowerText(s) == wanted; });
    });
  }
  if (meetings.empty()) {
    std::vector<std::string> filters;
    if (person) filters.push_back("person " + *person);
    if (app) filters.push_back("app " + *app);
    std::string out = "No transcribed meetings for " + label;
    if (!filters.empty()) out += " (" + text::joined(filters, " \u00b7 ") + ")";
    return emptyAnswer(out + ".");
  }
  std::map<std::string, engine::MeetingTitleRow> titles;
  try {
    std::vector<std::string> keys;
    for (const auto& m : meetings) keys.push_back(m.meeting);
    titles = store().meetingTitles(keys);
  } catch (...) {
    titles.clear();
  }
  std::string out = "# meetings \u2014 " + label + " (" + std::to_string(meetings.size()) + ")\n";
  for (const auto& m : meetings) {
    auto span = static_cast<std::int64_t>(std::llround(m.end.seconds - m.start.seconds));
    out += "- " + m.meeting + " \u00b7 " + engine::WallClock::dayString(m.start) + " " + engine::WallClock::hhmm(m.start) +
           "\u2013" + engine::WallClock::hhmm(m.end) + " \u00b7 " + duration(span);
    if (auto t = titles.find(m.meeting); t != titles.end()) out += " \u00b7 \"" + t->second.title + "\"";
    std::string who = !m.speakers.empty()        ? text::joined(m.speakers, ", ")
                      : m.unnamedFarLines < 5 ? std::string("no named speakers")
                                              : unnamedGuests(m.meeting);
    out += " \u00b7 " + who + " \u00b7 " + std::to_string(m.lines) + " lines\n";
  }
  return Reply::text(out);
}

Reply GatewayRead::meetingGet(const std::string& id, bool times, const std::optional<std::string>& session,
                              const std::optional<std::string>& subagent, Instant now) const {
  auto key = meetingKeyOf(id);
  if (!key) return noTranscript(id);
  auto lines = allUtterances(*key);
  if (lines.empty()) return noTranscript(id);
  if (session && recallServe) {
    try {
      recallServe->stampNowOpened(*key, *session, subagent, now);
    } catch (...) {
      // The opened-stamp is a courtesy to the just-ended offer; it never fails the read.
    }
  }
  auto speakerN = speakerNMap(store().voiceBucketOrder(*key));
  std::string out = "# transcript \u2014 " + *key + "\n";
  if (auto title = store().meetingTitle(*key)) {
    out += "title: \"" + title->title + "\" (" + titleSource(title->source) + ")\n";
  }
  // The user is one of those there: their lines' name (or You) comes first.
  std::vector<std::string> named;
  for (const auto& l : lines) {
    if (l.stream != "me") continue;
    const auto self = lineLabel(l, speakerN);
    if (std::find(named.begin(), named.end(), self) == named.end()) named.push_back(self);
  }
  for (auto& far : namedSpeakers(lines))
    if (std::find(named.begin(), named.end(), far) == named.end()) named.push_back(std::move(far));
  out += "who: " + (named.empty() ? std::string("no named speakers") : text::joined(named, ", ")) + "\n";
  for (const auto& l : lines) out += transcriptLine(l, speakerN, times) + "\n";
  return Reply::text(out);
}

Reply GatewayRead::meetingTranscript(const std::string& id) const {
  auto key = meetingKeyOf(id);
  if (!key) return noTranscript(id);
  auto lines = allUtterances(*key);
  if (lines.empty()) return noTranscript(id);
  auto speakerN = speakerNMap(store().voiceBucketOrder(*key));
  wire::MeetingTranscriptAnswer answer;
  answer.meeting = *key;
  if (auto title = store().meetingTitle(*key)) {
    answer.title = title->title;
    answer.titleSource = titleSource(title->source);
  }
  answer.who = namedSpeakers(lines);
  for (const auto& l : lines) {
    answer.lines.push_back(
        wire::TranscriptLineRow{l.rowid, lineLabel(l, speakerN), l.at.seconds, l.text, engine::UtteranceWitness::of(l.text)});
  }
  return wire::reply::Transcript{{std::move(answer)}};
}

Reply GatewayRead::meetingSearch(const std::string& query, const std::optional<std::string>& speaker,
                                 const std::optional<std::string>& from, const std::optional<std::string>& to,
                                 std::optional<std::int64_t> limit, Instant now) const {
  for (const auto& [bound, isEnd] : {std::pair{&from, false}, std::pair{&to, true}}) {
    if (*bound && !engine::WallClock::resolveBound(*bound, isEnd, now))
      return Reply::failure("unrecognized date '" + **bound +
                            "' \u2014 use an ISO date or date-time like 2026-07-14 or 2026-07-14T09:12:30");
  }
  if (limit && *limit < 1)
    return Reply::failure("limit " + std::to_string(*limit) + " finds nothing \u2014 ask for 1 to 200 hits, or leave it out");
  const auto window = engine::WallClock::window(from, to, now);
  auto match = engine::Match::words(query, nullptr, false);
  std::int64_t cap = !limit || *limit > 199 ? 200 : *limit;
  auto hits = store().utteranceSearch(match, speaker, window.from, window.to, cap);
  if (hits.empty()) {
    if (auto notice = emptyAnswerNotice()) return Reply::failure(std::move(*notice));
    return Reply::failure("no transcript hits for " + query);
  }
  std::map<std::string, std::map<std::string, std::string>> numbering;
  std::string out = "# transcript search \u2014 " + query + "\n";
  for (const auto& h : hits) {
    auto found = numbering.find(h.meeting);
    if (found == numbering.end()) {
      found = numbering.emplace(h.meeting, speakerNMap(store().voiceBucketOrder(h.meeting))).first;
    }
    out += h.meeting + " \u00b7 " + transcriptLine(h, found->second, true) + "\n";
  }
  return Reply::text(out);
}

Reply GatewayRead::meetingStats(const std::string& id) const {
  auto key = meetingKeyOf(id);
  if (!key) return noTranscript(id);
  auto lines = allUtterances(*key);
  if (lines.empty()) return noTranscript(id);
  auto speakerN = speakerNMap(store().voiceBucketOrder(*key));
  std::vector<std::string> order;
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> totals;  // words, lines
  std::int64_t words = 0;
  for (const auto& l : lines) {
    auto label = lineLabel(l, speakerN);
    if (!totals.count(label)) order.push_back(label);
    auto w = wordCount(l.text);
    totals[label].first += w;
    totals[label].second += 1;
    words += w;
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](const auto& a, const auto& b) { return totals[a].first > totals[b].first; });
  std::int64_t named = 0;
  if (auto row = store().meetingRollup(*key); row && row->rollup) {
    named = row->rollup->speakers;
  } else {
    std::vector<engine::MeetingLine> asLines;
    for (const auto& l : lines) asLines.push_back(engine::MeetingLine{l.at, l.stream, l.speaker, l.rowid});
    named = engine::MeetingRollup::speakerCount(asLines);
  }
  std::string out = "# meeting stats \u2014 " + *key + "\n";
  out += "speakers: " + std::to_string(named) + " named \u00b7 lines: " + std::to_string(lines.size()) +
         " \u00b7 words: " + std::to_string(words) + "\n";
  for (const auto& label : order) {
    auto [w, n] = totals[label];
    std::int64_t share = words < 1 ? 0 : static_cast<std::int64_t>(std::round(static_cast<double>(w) / words * 100));
    out += "- " + label + " \u2014 " + std::to_string(w) + " words (" + std::to_string(share) + "%) \u00b7 " +
           std::to_string(n) + " lines\n";
  }
  out += "\nShare is by WORDS spoken (no per-utterance duration is recorded) \u2014 not seconds of talk time.\n";
  if (auto depth = store().meetingDepth(*key)) {
    char db[32];
    std::snprintf(db, sizeof db, "%.1f", depth->erleDb);
    out += "echo cancellation depth: " + std::string(db) + " dB over " + std::to_string(depth->activeFrames) +
           " frames of the far end alone (shared-clock AEC)\n";
  }
  return Reply::text(out);
}

Reply GatewayRead::meetingAt(const std::string& id, const std::string& atText, Instant now) const {
  auto key = meetingKeyOf(id);
  if (!key) return noTranscript(id);
  auto at = engine::WallClock::resolveBound(atText, false, now);
  if (!at) {
    return Reply::failure("unrecognized instant '" + atText + "' \u2014 use an ISO date-time like 2026-07-14T09:12:30");
  }
  std::string out = "# " + *key + " @ " + engine::WallClock::dayString(*at) + " " + engine::WallClock::hhmmss(*at) + "\n";
  bool skip = false;
  if (auto row = store().meetingRollup(*key); row && row->derivedAt && row->rollup) {
    auto spoken = store().lastSpokenAt(*key);
    bool current = !spoken || *spoken <= *row->derivedAt;
    bool outside = at->seconds < row->rollup->started.seconds - meetingAtWindow ||
                   at->seconds > row->rollup->ended.seconds + meetingAtWindow;
    skip = current && outside;
  }
  std::vector<std::string> window;
  if (!skip) {
    auto lines = allUtterances(*key);
    auto speakerN = speakerNMap(store().voiceBucketOrder(*key));
    for (const auto& l : lines) {
      if (std::abs(l.at.seconds - at->seconds) <= meetingAtWindow) window.push_back(transcriptLine(l, speakerN, true));
    }
  }
  out += "\n## words (\u00b130s)\n";
  if (window.empty()) {
    out += "_(nothing spoken in this window)_\n";
  } else {
    for (const auto& w : window) out += w + "\n";
  }
  auto moment = store().momentAt(*key, *at);
  if (!moment) {
    out += "\n## screen\n_(no captured screen for this meeting at that instant)_\n";
    return Reply::text(out);
  }
  auto windows = store().windowsAt(*moment);
  auto entities = store().entities(*moment);
  out += "\n## screen \u2014 moment " + std::to_string(*moment) + "\n";
  if (!entities.empty()) {
    std::vector<std::string> names;
    for (const auto& e : entities) {
      auto face = store().card(e, true);
      names.push_back(face && face->snippet ? *face->snippet : e);
    }
    out += "files: " + text::joined(names, " \u00b7 ") + "\n";
  }
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const auto& w = windows[i];
    auto n = std::to_string(i + 1);
    std::string focus = w.focusState == engine::Moment::FocusState::live      ? "live"
                        : w.focusState == engine::Moment::FocusState::focused ? "focused"
                                                                             : "background";
    out += "- [w" + n + "] " + w.app + " \u00b7 " + w.effectiveTitle() + " \u2014 " + focus;
    if (w.frame) out += " \u00b7 frame \u2713 (screen_get " + std::to_string(*moment) + " w" + n + ")";
    out += "\n";
  }
  return Reply::text(out);
}

std::optional<wire::MeetingJustEnded> GatewayRead::justEndedBlock(const std::optional<std::string>& session,
                                                                  const std::optional<std::string>& scope,
                                                                  Instant now) const {
  if (!reader) return std::nullopt;
  std::vector<engine::MeetingBrief> meetings;
  try {
    meetings = reader->meetings(Instant(now.seconds - justEndedLookBack), now);
  } catch (...) {
    return std::nullopt;
  }
  std::vector<engine::MeetingBrief> candidates;
  for (const auto& m : meetings) {
    if (m.end.seconds <= now.seconds && now.seconds - m.end.seconds <= justEndedWindow) candidates.push_back(m);
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return a.end.seconds > b.end.seconds; });
  std::set<std::string> opened;
  if (session && recallServe) {
    try {
      opened = recallServe->nowOpened(*session);
    } catch (...) {
      opened.clear();
    }
  }
  auto chosen = std::find_if(candidates.begin(), candidates.end(), [&](const auto& m) { return !opened.count(m.meeting); });
  if (chosen == candidates.end()) return std::nullopt;
  wire::MeetingJustEnded block;
  block.key = chosen->meeting;
  try {
    if (auto title = reader->meetingTitle(chosen->meeting)) block.title = title->title;
  } catch (...) {
    block.title.reset();
  }
  if (recallServe) {
    try {
      recallServe->serveNow(session, scope, "meeting", chosen->meeting, now);
    } catch (...) {
      // An unrecorded serve only costs the ledger a row.
    }
  }
  if (selfNameGap) {
    bool ask = selfNameGap(chosen->meeting);
    if (ask && askedSelfName) askedSelfName(chosen->meeting);
    block.askSelfName = ask;
  }
  block.speakers = chosen->speakers;
  block.started = engine::WallClock::hhmm(chosen->start);
  block.ended = engine::WallClock::hhmm(chosen->end);
  return block;
}

}  // namespace quorvan::daemon
