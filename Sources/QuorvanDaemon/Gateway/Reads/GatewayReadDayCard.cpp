// The day card: where the day's attention went, the screens returned to, the AI
// sessions and the subagents they spawned, the ledger of focused holds, the chapters
// and notes on how far the titles can be trusted. Plain text for an agent.
#include <algorithm>
#include <map>
#include <set>

#include "QuorvanDaemon/Gateway/Reads/GatewayRead.h"
#include "QuorvanFoundations/Text.h"
#include "QuorvanEngine/Trace.h"
#include "QuorvanFoundations/WallClock.h"

namespace quorvan::daemon {

namespace {

using Reply = wire::GatewayResponse;
namespace nt = quorvan::text;

constexpr std::int64_t kLedgerFloor = 60;
constexpr std::int64_t kAppFloor = 300;
constexpr std::int64_t kThreadsFetched = 48;
constexpr std::size_t kThreadsShown = 24;
constexpr std::size_t kAppsShown = 8;
constexpr std::size_t kRootsShown = 8;
constexpr std::size_t kChildrenShown = 8;
constexpr int kDepthLimit = 8;
constexpr double kLedgerGap = 900;
constexpr std::int64_t kBlindAppFloor = 600;

void sortFolds(std::vector<GatewayRead::Fold>& folds) {
  std::stable_sort(folds.begin(), folds.end(), [](const auto& a, const auto& b) {
    auto ta = a.total(), tb = b.total();
    return ta != tb ? ta > tb : a.title < b.title;
  });
}

// The title without a leading unread count such as "(3) ".
std::string withoutUnreadCount(const std::string& title) {
  if (title.empty() || title[0] != '(') return title;
  std::size_t i = 1;
  while (i < title.size() && title[i] >= '0' && title[i] <= '9') ++i;
  if (i == 1 || i >= title.size() || title[i] != ')') return title;
  ++i;
  auto rest = std::string_view(title).substr(i);
  auto scalars = nt::scalars(rest);
  std::size_t skipped = 0, bytes = 0;
  for (char32_t c : scalars) {
    if (!nt::isWhiteSpace(c)) break;
    std::string enc;
    nt::appendScalar(enc, c);
    bytes += enc.size();
    ++skipped;
  }
  if (skipped == 0) return title;
  return std::string(rest.substr(bytes));
}

}  // namespace

std::int64_t GatewayRead::Fold::total() const {
  std::int64_t t = own;
  for (const auto& c : children) t += c.total();
  return t;
}

std::int64_t GatewayRead::Fold::fleet() const {
  std::int64_t f = static_cast<std::int64_t>(children.size());
  for (const auto& c : children) f += c.fleet();
  return f;
}

std::vector<engine::ThreadRow> GatewayRead::normalize(const std::vector<engine::ThreadRow>& rows) {
  std::vector<engine::ThreadRow> out;
  std::map<std::string, std::size_t> byKey;
  for (const auto& row : rows) {
    std::string title = withoutUnreadCount(row.title);
    const std::string marker = " \U0001F50A";
    for (auto at = title.find(marker); at != std::string::npos; at = title.find(marker, at)) title.erase(at, marker.size());
    title = text::wellFormed(text::trimmed(title, text::Trim::spacesAndTabs));
    if (title.empty()) continue;
    std::string key = title + '\x01' + row.app;
    if (auto found = byKey.find(key); found != byKey.end()) {
      out[found->second].dwell += row.dwell;
      out[found->second].touches += row.touches;
    } else {
      byKey.emplace(key, out.size());
      out.push_back(engine::ThreadRow{title, row.app, row.dwell, row.touches});
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a.dwell != b.dwell ? a.dwell > b.dwell : a.title < b.title;
  });
  return out;
}

std::vector<engine::AppDwell> GatewayRead::titleBlind(const std::vector<engine::LedgerRow>& ledger,
                                                      const std::vector<engine::AppDwell>& totals) {
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> sums;  // all, blind
  for (const auto& row : ledger) {
    auto& s = sums[row.app];
    s.first += row.dwell;
    if (row.title.empty() || row.title == row.app) s.second += row.dwell;
  }
  std::vector<engine::AppDwell> out;
  for (const auto& app : totals) {
    auto found = sums.find(app.app);
    if (app.dwell < kBlindAppFloor || found == sums.end() || found->second.first <= 0) continue;
    if (found->second.second * 10 >= found->second.first * 8) out.push_back(app);
  }
  return out;
}

std::vector<GatewayRead::Fold> GatewayRead::folds(const std::vector<engine::AgentThreadRow>& rows,
                                                  engine::DataReader& reader) {
  struct Key {
    engine::AgentThreadRow rep;
    engine::AgentThreadRow repSource;  // the row the representative's title and app came from
    std::int64_t seconds = 0;
    std::int64_t touches = 0;
  };
  std::vector<std::string> order;
  std::map<std::string, Key> keys;
  for (const auto& row : rows) {
    auto k = row.key();
    auto found = keys.find(k);
    if (found == keys.end()) {
      order.push_back(k);
      keys.emplace(k, Key{row, row, row.dwell + row.ai, row.touches});
      continue;
    }
    auto& entry = found->second;
    entry.seconds += row.dwell + row.ai;
    entry.touches += row.touches;
    const auto& was = entry.repSource;
    bool better = row.ai != was.ai ? row.ai > was.ai : row.dwell != was.dwell ? row.dwell > was.dwell : row.title < was.title;
    if (better) {
      entry.rep.title = row.title;
      entry.rep.app = row.app;
      entry.repSource = row;
    }
    if (!entry.rep.parentTool) entry.rep.parentTool = row.parentTool;
    if (!entry.rep.parentSession) entry.rep.parentSession = row.parentSession;
  }

  std::set<std::string> cycleRoots;
  auto parentOf = [&](const std::string& k) -> std::optional<std::string> {
    auto p = keys.at(k).rep.parentKey();
    if (!p || *p == k || !keys.count(*p) || cycleRoots.count(k)) return std::nullopt;
    return p;
  };
  for (const auto& start : order) {
    std::vector<std::string> path;
    std::optional<std::string> at = start;
    while (at) {
      auto loopStart = std::find(path.begin(), path.end(), *at);
      if (loopStart != path.end()) {
        std::vector<std::string> loop(loopStart, path.end());
        auto root = *std::min_element(loop.begin(), loop.end());
        cycleRoots.insert(root);
        std::string chain;
        for (std::size_t i = 0; i < loop.size(); ++i) chain += (i ? " \u2192 " : "") + loop[i];
        engine::Trace::log("daycard", [&] {
          return "delegation CYCLE broken at " + root + " \u2014 the parent chain loops (" + chain +
                 "); rendering it as a root so the fleet is visible rather than vanished";
        });
        break;
      }
      path.push_back(*at);
      at = parentOf(*at);
    }
  }

  std::map<std::string, std::vector<std::string>> childKeys;
  std::vector<std::string> artifacts;
  std::map<std::string, std::pair<std::string, std::string>> artifactFace;  // title, app
  std::map<std::string, std::vector<std::string>> artifactChildren;
  for (const auto& k : order) {
    if (cycleRoots.count(k)) continue;
    const auto& rep = keys.at(k).rep;
    auto parent = parentOf(k);
    if (!parent) parent = rep.parentKey();
    if (!parent || *parent == k) continue;
    if (keys.count(*parent)) {
      childKeys[*parent].push_back(k);
      continue;
    }
    auto artifact = rep.parentArtifact();
    if (!artifact) continue;
    if (!artifactFace.count(*artifact)) {
      std::string title = *artifact;
      try {
        if (auto face = reader.card(*artifact, true); face && face->snippet) title = *face->snippet;
      } catch (...) {
        title = *artifact;
      }
      artifacts.push_back(*artifact);
      artifactFace.emplace(*artifact, std::make_pair(title, rep.app));
    }
    artifactChildren[*artifact].push_back(k);
  }

  std::set<std::string> built;
  std::function<std::optional<Fold>(const std::string&, int)> build = [&](const std::string& k,
                                                                           int depth) -> std::optional<Fold> {
    if (!keys.count(k) || !built.insert(k).second) return std::nullopt;
    const auto& entry = keys.at(k);
    Fold fold{entry.rep.title, entry.rep.app, entry.seconds, entry.touches, false, {}};
    if (depth < kDepthLimit) {
      for (const auto& c : childKeys[k]) {
        if (auto child = build(c, depth + 1)) fold.children.push_back(std::move(*child));
      }
      sortFolds(fold.children);
    }
    return fold;
  };

  std::vector<Fold> roots;
  for (const auto& k : order) {
    if (!cycleRoots.count(k) && keys.at(k).rep.parentKey()) continue;
    if (auto fold = build(k, 0); fold && !fold->children.empty()) roots.push_back(std::move(*fold));
  }
  for (const auto& artifact : artifacts) {
    Fold parent{artifactFace[artifact].first, artifactFace[artifact].second, 0, 0, true, {}};
    for (const auto& c : artifactChildren[artifact]) {
      if (auto child = build(c, 1)) parent.children.push_back(std::move(*child));
    }
    sortFolds(parent.children);
    if (!parent.children.empty()) roots.push_back(std::move(parent));
  }
  sortFolds(roots);
  return roots;
}

std::string GatewayRead::render(const Fold& fold, int depth) {
  std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
  std::string out = indent + "- " + duration(fold.total()) + " \u00b7 " + fold.title + " \u00b7 " + fold.app;
  auto fleet = fold.fleet();
  if (fleet == 0) {
    out += " (" + std::to_string(fold.touches) + ")";
  } else {
    out += " (" + std::to_string(fleet) + " subagent" + (fleet == 1 ? "" : "s");
    out += fold.synthesized ? "; parent idle in this day" : "; " + duration(fold.own) + " its own";
    out += ")";
  }
  out += "\n";
  for (std::size_t i = 0; i < fold.children.size() && i < kChildrenShown; ++i) out += render(fold.children[i], depth + 1);
  if (fold.children.size() > kChildrenShown) {
    auto more = fold.children.size() - kChildrenShown;
    out += indent + "  - \u2026" + std::to_string(more) + " more direct subagent" + (more == 1 ? "" : "s") + "\n";
  }
  return out;
}

Reply GatewayRead::dayCard(const std::string& asked, Instant now) const {
  auto resolved = engine::WallClock::resolveDay(asked, now);
  auto span = resolved ? engine::WallClock::span(*resolved) : std::nullopt;
  if (!span) return Reply::failure("unrecognized day '" + asked + "' \u2014 use YYYY-MM-DD, today, or yesterday");
  const std::string& day = *resolved;
  auto& r = store();
  auto ledger = r.dayLedger(span->start, span->end, kLedgerFloor);
  auto apps = r.dayAppTotals(span->start, span->end);
  std::erase_if(apps, [](const auto& a) { return a.dwell < kAppFloor; });
  auto forest = folds(r.dayAgentThreads(span->start, span->end), r);
  if (ledger.empty() && apps.empty() && forest.empty()) return nothingOn(day);
  auto threads = normalize(r.dayThreads(span->start, span->end, kThreadsFetched));
  auto chapters = r.chaptersInSpan(span->start, span->end);

  std::string out = "# " + day + " \u00b7 day card\n";
  if (!apps.empty()) {
    std::int64_t focus = 0;
    for (const auto& a : apps) focus += a.dwell;
    out += "FOCUS: " + duration(focus) + "\n";
    std::string list;
    for (std::size_t i = 0; i < apps.size() && i < kAppsShown; ++i) {
      list += (i ? " \u00b7 " : "") + duration(apps[i].dwell) + " " + apps[i].app;
    }
    out += "APPS: " + list + "\n";
  }
  if (!threads.empty()) {
    out += "\nTHREADS \u2014 the same screen, summed across the whole day (touches):\n";
    for (std::size_t i = 0; i < threads.size() && i < kThreadsShown; ++i) {
      const auto& t = threads[i];
      out += "- " + duration(t.dwell) + " \u00b7 " + t.title + " \u00b7 " + t.app + " (" + std::to_string(t.touches) + ")\n";
    }
  }
  if (!forest.empty()) {
    out += "\nDELEGATION \u2014 AI sessions and the subagents they spawned. SUMMED PARALLEL TOOL-SECONDS,\n";
    out += "not elapsed time: subagents run concurrently, so these can exceed the day. Never clock time:\n";
    for (std::size_t i = 0; i < forest.size() && i < kRootsShown; ++i) out += render(forest[i], 0);
  }
  if (!ledger.empty()) {
    out += "\nLEDGER \u2014 focused holds \u2265" + std::to_string(kLedgerFloor) + "s, in order:\n";
    for (std::size_t i = 0; i < ledger.size(); ++i) {
      const auto& row = ledger[i];
      if (i > 0) {
        const auto& prev = ledger[i - 1];
        double gap = row.at.seconds - (prev.at.seconds + static_cast<double>(prev.dwell));
        if (gap > kLedgerGap) out += "_(" + std::to_string(static_cast<std::int64_t>(gap) / 60) + "m gap)_\n";
      }
      std::string label = !row.title.empty() && row.title != row.app ? row.title : row.app;
      out += engine::WallClock::hhmm(row.at) + " \u00b7 " + duration(row.dwell) + " \u00b7 " + label + "\n";
    }
  }
  if (!chapters.empty()) {
    out += "\nCHAPTERS \u2014 distil's scene cuts:\n";
    for (const auto& c : chapters) {
      out += engine::WallClock::hhmm(c.start) + "\u2013" + engine::WallClock::hhmm(c.end) + " \u00b7 " +
             headline(c, std::nullopt) + "\n";
    }
  }
  std::vector<std::string> notes;
  for (const auto& blind : titleBlind(ledger, apps)) {
    notes.push_back("- " + blind.app + " is title-blind (" + duration(blind.dwell) +
                    " \u2014 its window title carries no content); lean on threads + chapters for its story");
  }
  if (!ledger.empty() || !threads.empty()) notes.push_back("- threads include sub-minute touches; the ledger doesn't");
  if (!notes.empty()) {
    out += "\nNOTES:\n";
    for (const auto& n : notes) out += n + "\n";
  }
  return Reply::text(out);
}

}  // namespace quorvan::daemon
