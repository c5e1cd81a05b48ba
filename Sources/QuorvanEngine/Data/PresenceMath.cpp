#include "QuorvanEngine/Data/PresenceMath.h"

#include <algorithm>
#include <utility>

#include "QuorvanEngine/Trace.h"
#include "QuorvanEngine/Transcripts/TranscriptIdentity.h"

namespace quorvan::engine {

namespace {

using Intervals = PresenceMath::Intervals;
using Pairs = std::vector<std::pair<double, double>>;

// Sorts the pairs by start (stably), joins those whose gap to the current one is at
// most `tolerance`, then clips each joined pair to the span.
Intervals mergeClip(Pairs pairs, double tolerance, PresenceSpan span, PresenceKind kind) {
  Intervals out;
  if (pairs.empty()) return out;
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  auto emit = [&](double s, double e) {
    double start = std::max(s, span.start.seconds), end = std::min(e, span.end.seconds);
    if (start < end) out.push_back({Instant(start), Instant(end), kind});
  };
  double s = pairs[0].first, e = pairs[0].second;
  for (std::size_t i = 1; i < pairs.size(); ++i) {
    if (pairs[i].first - e <= tolerance) {
      e = std::max(e, pairs[i].second);
    } else {
      emit(s, e);
      s = pairs[i].first;
      e = pairs[i].second;
    }
  }
  emit(s, e);
  return out;
}

Pairs pairsOf(const Intervals& intervals) {
  Pairs out;
  out.reserve(intervals.size());
  for (const auto& i : intervals) out.emplace_back(i.start.seconds, i.end.seconds);
  return out;
}

Intervals concat(Intervals a, const Intervals& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::int64_t sumSeconds(const Intervals& intervals) {
  std::int64_t n = 0;
  for (const auto& i : intervals) n += i.seconds();
  return n;
}

// By start, attended before unattended at equal starts; stable.
void sortIntervals(Intervals& intervals) {
  std::stable_sort(intervals.begin(), intervals.end(), [](const PresenceInterval& a, const PresenceInterval& b) {
    if (a.start != b.start) return a.start < b.start;
    return a.kind < b.kind;
  });
}

Intervals ofKind(const Intervals& intervals, PresenceKind kind) {
  Intervals out;
  for (const auto& i : intervals)
    if (i.kind == kind) out.push_back(i);
  return out;
}

// Rebuilds a row's unattended part from the given cover, keeping its attended intervals.
void setUnattended(AppPresence& row, const Intervals& unattended) {
  Intervals intervals = concat(ofKind(row.intervals, PresenceKind::attended), unattended);
  sortIntervals(intervals);
  row.unattended = sumSeconds(unattended);
  row.intervals = std::move(intervals);
}

AppPresence* firstRow(std::vector<AppPresence>& rows, const std::string& app) {
  for (auto& r : rows)
    if (r.app == app) return &r;
  return nullptr;
}

// Apps by score, most first, then by name.
std::vector<std::string> byScore(std::map<std::string, std::int64_t> scores) {
  std::vector<std::pair<std::string, std::int64_t>> v(scores.begin(), scores.end());
  std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::string> out;
  for (auto& [app, _] : v) out.push_back(app);
  return out;
}

}  // namespace

const std::set<std::string>& PresenceMath::screenStampedTools() {
  static const std::set<std::string> tools{"claude", "codex", "cursor"};
  return tools;
}

Intervals PresenceMath::attended(const std::vector<PresenceSample>& samples, PresenceSpan span) {
  Pairs pairs;
  for (const auto& s : samples)
    if (s.focusState == FocusState::focused && s.dwellAttended > 0)
      pairs.emplace_back(s.at.seconds, s.at.seconds + static_cast<double>(s.dwellAttended));
  return mergeClip(std::move(pairs), 0, span, PresenceKind::attended);
}

Intervals PresenceMath::unattended(const std::vector<PresenceSample>& samples, PresenceSpan span) {
  std::vector<double> ats;
  for (const auto& s : samples)
    if (s.focusState == FocusState::background) ats.push_back(s.at.seconds);
  std::sort(ats.begin(), ats.end());
  Pairs pairs;
  for (double at : ats) pairs.emplace_back(at - 60, at);
  // A sighting stands for the minute before it: two at most 120 seconds apart join.
  return mergeClip(std::move(pairs), 60, span, PresenceKind::unattended);
}

Intervals PresenceMath::focusedAI(const std::vector<PresenceSample>& samples, PresenceSpan span) {
  Pairs pairs;
  for (const auto& s : samples) {
    if (s.focusState != FocusState::focused || s.dwellAI <= 0) continue;
    double from = s.at.seconds + static_cast<double>(s.dwellAttended);
    pairs.emplace_back(from, from + static_cast<double>(s.dwellAI));
  }
  return mergeClip(std::move(pairs), 0, span, PresenceKind::unattended);
}

Intervals PresenceMath::unionOf(const Intervals& intervals, PresenceSpan span) {
  return mergeClip(pairsOf(intervals), 0, span, PresenceKind::unattended);
}

Intervals PresenceMath::subtract(const Intervals& a, const Intervals& b) {
  if (a.empty() || b.empty()) return a;
  Intervals out;
  for (const auto& x : a) {
    Pairs pieces{{x.start.seconds, x.end.seconds}};
    for (const auto& y : b) {
      Pairs next;
      for (const auto& p : pieces) {
        bool overlaps = p.first < y.end.seconds && y.start.seconds < p.second;
        if (!overlaps) {
          next.push_back(p);
          continue;
        }
        if (y.start.seconds > p.first) next.emplace_back(p.first, y.start.seconds);
        if (y.end.seconds < p.second) next.emplace_back(y.end.seconds, p.second);
      }
      pieces = std::move(next);
    }
    for (const auto& p : pieces) out.push_back({Instant(p.first), Instant(p.second), x.kind});
  }
  return out;
}

Intervals PresenceMath::intersect(const Intervals& a, const Intervals& b, PresenceKind kind) {
  Intervals out;
  if (a.empty() || b.empty()) return out;
  for (const auto& x : a) {
    for (const auto& y : b) {
      double lo = std::max(x.start.seconds, y.start.seconds), hi = std::min(x.end.seconds, y.end.seconds);
      if (lo < hi) out.push_back({Instant(lo), Instant(hi), kind});
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& p, const auto& q) { return p.start < q.start; });
  return out;
}

Intervals PresenceMath::callSpan(const std::vector<PresenceSample>& samples, const std::vector<PresenceSample>& tagged,
                                 PresenceSpan span, const PresencePolicy::CallAppTable& table) {
  struct Point {
    double at;
    double extent;
  };
  std::vector<Point> points;
  auto add = [&](const PresenceSample& s) {
    double extent = s.focusState == FocusState::focused ? static_cast<double>(std::max<std::int64_t>(s.dwellAttended, 0)) : 0;
    points.push_back({s.at.seconds, extent});
  };
  for (const auto& s : samples)
    if (table.isMeetingAnchor(s.app, s.bundleID, s.title)) add(s);
  for (const auto& s : tagged) add(s);
  if (points.empty()) {
    if (!samples.empty()) {
      Trace::log("presence", [&] {
        return "call app " + samples.front().app + ": " + std::to_string(samples.size()) +
               " sighting(s), 0 meeting anchors — check PresencePolicy anchor rules";
      });
    }
    return {};
  }
  std::stable_sort(points.begin(), points.end(), [](const Point& a, const Point& b) { return a.at < b.at; });
  // Runs join sightings at most ten minutes after the previous one; each run is taken
  // to have begun a minute before its first sighting.
  Pairs runs;
  double start = points[0].at, end = points[0].at + points[0].extent, previous = points[0].at;
  for (std::size_t i = 1; i < points.size(); ++i) {
    const auto& p = points[i];
    if (p.at - previous <= 600) {
      end = std::max(end, p.at + p.extent);
    } else {
      runs.emplace_back(start - 60, end);
      start = p.at;
      end = p.at + p.extent;
    }
    previous = p.at;
  }
  runs.emplace_back(start - 60, end);
  return mergeClip(std::move(runs), 0, span, PresenceKind::attended);
}

std::vector<AppPresence> PresenceMath::compute(const std::vector<PresenceSample>& samples, PresenceSpan span) {
  std::vector<PresenceSample> transcript, screen;
  for (const auto& s : samples) (TranscriptIdentity::isTranscriptDerived(s.bundleID) ? transcript : screen).push_back(s);

  const PresencePolicy::CallAppTable table = PresencePolicy::table();

  std::vector<std::pair<std::string, std::vector<PresenceSample>>> groups;
  std::map<std::string, std::size_t> groupIndex;
  std::map<std::string, std::vector<PresenceSample>> tagged;
  for (const auto& s : screen) {
    auto [it, fresh] = groupIndex.emplace(s.app, groups.size());
    if (fresh) groups.push_back({s.app, {}});
    groups[it->second].second.push_back(s);
    if (s.meeting) {
      if (auto tag = PresencePolicy::meetingTagApp(*s.meeting)) tagged[*tag].push_back(s);
    }
  }
  auto taggedOf = [&](const std::set<std::string>& tagApps) {
    std::vector<PresenceSample> out;
    for (const auto& tag : tagApps) {
      auto it = tagged.find(tag);
      if (it != tagged.end()) out.insert(out.end(), it->second.begin(), it->second.end());
    }
    return out;
  };

  std::set<std::string> claimed;
  std::map<std::string, Intervals> background, focusedAIMap;
  std::map<std::string, std::map<std::string, Intervals>> backgroundBySession;
  std::vector<AppPresence> rows;

  for (const auto& [app, group] : groups) {
    Intervals intervals;
    bool isCall = std::any_of(group.begin(), group.end(),
                              [&](const PresenceSample& s) { return table.isCall(s.app, s.bundleID); });
    if (isCall) {
      std::optional<PresencePolicy::CallAppRule> rule;
      for (const auto& s : group)
        if ((rule = table.callRule(s.app, s.bundleID))) break;
      if (!rule) {
        intervals = callSpan(group, {}, span, table);
      } else {
        claimed.insert(rule->tagApps.begin(), rule->tagApps.end());
        intervals = callSpan(group, taggedOf(rule->tagApps), span, table);
      }
    } else {
      Intervals att = attended(group, span);
      Intervals bg = subtract(unattended(group, span), att);
      Intervals fai = focusedAI(group, span);
      background[app] = bg;
      focusedAIMap[app] = fai;
      std::map<std::string, std::vector<PresenceSample>> sessions;
      for (const auto& s : group)
        if (s.focusState == FocusState::background && s.session) sessions[*s.session].push_back(s);
      if (!sessions.empty()) {
        auto& bySession = backgroundBySession[app];
        for (const auto& [sid, list] : sessions) bySession[sid] = subtract(unattended(list, span), att);
      }
      intervals = concat(att, unionOf(concat(bg, fai), span));
      sortIntervals(intervals);
    }

    AppPresence row;
    row.app = app;
    std::vector<const PresenceSample*> byAt;
    for (const auto& s : group) byAt.push_back(&s);
    std::stable_sort(byAt.begin(), byAt.end(), [](const auto* a, const auto* b) { return a->at < b->at; });
    for (const auto* s : byAt) {
      if (s->bundleID) {
        row.bundleID = s->bundleID;
        break;
      }
    }
    row.attended = sumSeconds(ofKind(intervals, PresenceKind::attended));
    row.unattended = sumSeconds(ofKind(intervals, PresenceKind::unattended));
    for (const auto& s : group) {
      std::int64_t left = roundedSeconds(std::max(span.end.seconds - s.at.seconds, 0.0));
      row.active += std::min(std::max<std::int64_t>(s.dwellActive, 0), left);
    }
    row.intervals = std::move(intervals);
    rows.push_back(std::move(row));
  }

  // Call apps that showed no window of their own but are tagged in meeting moments.
  for (const auto& rule : table.rules) {
    bool anyClaimed = std::any_of(rule.tagApps.begin(), rule.tagApps.end(),
                                  [&](const std::string& t) { return claimed.count(t) > 0; });
    if (anyClaimed) continue;
    auto list = taggedOf(rule.tagApps);
    if (list.empty()) continue;
    Intervals intervals = callSpan({}, list, span, table);
    if (intervals.empty()) continue;
    AppPresence row;
    row.app = rule.appName;
    row.bundleID = rule.bundleID;
    row.attended = sumSeconds(intervals);
    row.intervals = std::move(intervals);
    rows.push_back(std::move(row));
  }

  rows = aiAlone(transcript, screen, std::move(rows), background, backgroundBySession, focusedAIMap, span);

  std::stable_sort(rows.begin(), rows.end(), [](const AppPresence& a, const AppPresence& b) {
    std::int64_t ta = a.attended + a.unattended, tb = b.attended + b.unattended;
    if (ta != tb) return ta > tb;
    return a.app < b.app;
  });
  return rows;
}

std::vector<AppPresence> PresenceMath::aiAlone(
    const std::vector<PresenceSample>& transcript, const std::vector<PresenceSample>& screen,
    std::vector<AppPresence> rows, const std::map<std::string, Intervals>& background,
    const std::map<std::string, std::map<std::string, Intervals>>& backgroundBySession,
    const std::map<std::string, Intervals>& focusedAIMap, PresenceSpan span) {
  if (transcript.empty()) return rows;

  // Time the user watched each session's window (attended plus AI in focus).
  std::map<std::string, Pairs> watchedPairs;
  for (const auto& s : screen) {
    if (s.focusState != FocusState::focused || !s.session) continue;
    std::int64_t d = std::max<std::int64_t>(s.dwellAttended, 0) + std::max<std::int64_t>(s.dwellAI, 0);
    if (d > 0) watchedPairs[*s.session].emplace_back(s.at.seconds, s.at.seconds + static_cast<double>(d));
  }
  std::map<std::string, Intervals> watched;
  for (auto& [sid, pairs] : watchedPairs) watched[sid] = mergeClip(std::move(pairs), 0, span, PresenceKind::attended);

  std::map<std::string, Intervals> attendedByApp;
  for (const auto& r : rows) attendedByApp.emplace(r.app, ofKind(r.intervals, PresenceKind::attended));

  // AI stretches per (session, app); ordered by session, then app.
  std::map<std::pair<std::string, std::string>, Pairs> aiPairs;
  std::map<std::string, std::optional<std::string>> bundleByApp;
  for (const auto& s : transcript) {
    if (!s.session || s.dwellAI <= 0 || !s.bundleID) continue;
    auto tool = TranscriptIdentity::tool(*s.bundleID);
    if (!tool || tool->empty() || !screenStampedTools().count(*tool)) continue;
    aiPairs[{*s.session, s.app}].emplace_back(s.at.seconds, s.at.seconds + static_cast<double>(s.dwellAI));
    auto& bundle = bundleByApp[s.app];
    if (!bundle) bundle = s.bundleID;
  }
  if (aiPairs.empty()) return rows;

  struct Kept {
    std::string sid, app;
    Intervals kept;
  };
  std::vector<Kept> keptList;
  for (auto& [key, pairs] : aiPairs) {
    Intervals ai = mergeClip(pairs, 0, span, PresenceKind::unattended);
    auto w = watched.find(key.first);
    auto a = attendedByApp.find(key.second);
    Intervals kept = subtract(subtract(ai, w == watched.end() ? Intervals{} : w->second),
                              a == attendedByApp.end() ? Intervals{} : a->second);
    keptList.push_back({key.first, key.second, std::move(kept)});
  }

  Intervals allBackground;
  for (const auto& [_, bg] : background) allBackground = concat(std::move(allBackground), bg);
  const Intervals backgroundCover = unionOf(allBackground, span);

  // Split kept AI time into the part outside everyone's background and the part that
  // overlaps it; the overlap is counted once, for the first session that claims it.
  Intervals overlapCover;
  std::map<std::string, Intervals> overlapBySession, aloneByApp;
  for (const auto& entry : keptList) {
    Intervals outside = subtract(entry.kept, backgroundCover);
    Intervals v = subtract(intersect(entry.kept, backgroundCover, PresenceKind::unattended), overlapCover);
    if (!v.empty()) {
      overlapCover = unionOf(concat(overlapCover, v), span);
      auto& list = overlapBySession[entry.sid];
      list = concat(std::move(list), v);
    }
    Intervals both = concat(outside, v);
    if (!both.empty()) {
      auto& list = aloneByApp[entry.app];
      list = concat(std::move(list), both);
    }
  }

  // Background time the AI work overlaps is taken from the background apps: first per
  // session, then whatever overlap remains.
  Intervals claimedCover;
  std::map<std::string, Intervals> claimedByApp;
  auto claim = [&](const std::string& app, const Intervals& bg, const Intervals& x) {
    if (bg.empty()) return;
    Intervals piece = subtract(intersect(bg, x, PresenceKind::unattended), claimedCover);
    if (piece.empty()) return;
    claimedCover = unionOf(concat(claimedCover, piece), span);
    auto& list = claimedByApp[app];
    list = concat(std::move(list), piece);
  };
  for (const auto& [sessionKey, overlaps] : overlapBySession) {
    Intervals x = unionOf(overlaps, span);
    const auto& sid = sessionKey;  // a plain reference, which clang 14 lets a lambda capture
    auto sessionBackground = [&](const std::string& app) -> Intervals {
      const auto& bySession = backgroundBySession.at(app);
      auto it = bySession.find(sid);
      return it == bySession.end() ? Intervals{} : it->second;
    };
    std::map<std::string, std::int64_t> scores;
    for (const auto& [app, _] : backgroundBySession)
      scores[app] = sumSeconds(intersect(sessionBackground(app), x, PresenceKind::unattended));
    for (const auto& app : byScore(scores)) claim(app, sessionBackground(app), x);
  }
  {
    std::map<std::string, std::int64_t> scores;
    for (const auto& [app, bg] : background)
      scores[app] = sumSeconds(intersect(bg, overlapCover, PresenceKind::unattended));
    for (const auto& app : byScore(scores)) claim(app, background.at(app), overlapCover);
  }

  for (const auto& [appKey, pieces] : claimedByApp) {
    const auto& app = appKey;  // captured by the lambda below
    auto bg = background.find(app);
    if (bg == background.end() || bg->second.empty()) continue;
    auto it = std::find_if(rows.begin(), rows.end(), [&](const AppPresence& r) { return r.app == app; });
    if (it == rows.end()) continue;
    Intervals remaining = subtract(bg->second, unionOf(pieces, span));
    auto fai = focusedAIMap.find(app);
    Intervals unatt = unionOf(concat(remaining, fai == focusedAIMap.end() ? Intervals{} : fai->second), span);
    bool hasAttended = !ofKind(it->intervals, PresenceKind::attended).empty();
    if (!hasAttended && unatt.empty() && it->active == 0 && !aloneByApp.count(app)) {
      rows.erase(it);
      continue;
    }
    setUnattended(*it, unatt);
  }

  for (const auto& [app, alone] : aloneByApp) {
    AppPresence* row = firstRow(rows, app);
    if (!row) {
      Intervals cover = unionOf(alone, span);
      if (cover.empty()) continue;
      AppPresence r;
      r.app = app;
      auto b = bundleByApp.find(app);
      if (b != bundleByApp.end()) r.bundleID = b->second;
      r.unattended = sumSeconds(cover);
      r.intervals = std::move(cover);
      rows.push_back(std::move(r));
    } else {
      setUnattended(*row, unionOf(concat(alone, ofKind(row->intervals, PresenceKind::unattended)), span));
    }
  }
  return rows;
}

}  // namespace quorvan::engine
