#include "QuorvanEngine/Data/AttentionLedger.h"

#include <algorithm>

#include "QuorvanEngine/Capture/AppTable.h"
#include "QuorvanEngine/Capture/TerminalAgents.h"
#include "QuorvanEngine/Refs/Uri.h"
#include "QuorvanFoundations/Text.h"

namespace quorvan::engine {

namespace {

// The entries of the app table that pass the test, known by id and by name.
template <class F>
AttentionAppList appsWhere(F&& keep) {
  std::vector<AttentionApp> apps;
  for (const auto& a : AppTable::apps())
    if (keep(a)) apps.emplace_back(a.id, std::vector<std::string>{a.name});
  return AttentionAppList(apps);
}

}  // namespace

AttentionAppList::AttentionAppList(const std::vector<AttentionApp>& apps) {
  for (const auto& a : apps) {
    byBundle.insert(a.bundleID);
    for (const auto& n : a.names) byName.insert(text::lower(n));
  }
}

bool AttentionAppList::contains(const std::string& app, const std::optional<std::string>& bundleID) const {
  if (bundleID && byBundle.count(*bundleID)) return true;
  return byName.count(text::lower(app)) > 0;
}

DomainList::DomainList(const std::vector<std::string>& list) {
  for (const auto& d : list) domains.push_back(text::lower(d));
}

std::optional<std::string> DomainList::match(const std::string& host) const {
  std::string h = text::lower(host);
  for (const auto& e : domains) {
    if (h == e) return e;
    if (h.size() > e.size() + 1 && h.compare(h.size() - e.size(), e.size(), e) == 0 && h[h.size() - e.size() - 1] == '.')
      return e;
  }
  return std::nullopt;
}

const AttentionAppList& AttentionLists::aiApps() {
  static const AttentionAppList list = appsWhere([](const KnownApp& a) { return a.aiTool; });
  return list;
}

const AttentionAppList& AttentionLists::humansApps() {
  static const AttentionAppList list =
      appsWhere([](const KnownApp& a) { return a.role == AppRole::meeting || a.role == AppRole::chat; });
  return list;
}

const DomainList& AttentionLists::aiDomains() {
  static const DomainList list({"claude.ai", "chatgpt.com", "chat.openai.com", "gemini.google.com", "perplexity.ai",
                                "copilot.microsoft.com", "poe.com", "chat.deepseek.com", "grok.com", "x.ai",
                                "aistudio.google.com", "chat.mistral.ai"});
  return list;
}

const DomainList& AttentionLists::humansDomains() {
  static const DomainList list({"meet.google.com", "app.slack.com", "discord.com", "web.whatsapp.com",
                                "web.telegram.org", "teams.microsoft.com", "teams.live.com", "messenger.com",
                                "app.zoom.us", "signal.me"});
  return list;
}

const DomainList& AttentionLists::scrollingDomains() {
  static const DomainList list({"x.com", "twitter.com", "facebook.com", "fb.com", "instagram.com", "reddit.com",
                                "old.reddit.com", "np.reddit.com", "news.ycombinator.com", "youtube.com",
                                "tiktok.com", "news.google.com", "threads.net", "threads.com", "bsky.app",
                                "linkedin.com"});
  return list;
}

const std::set<std::string>& BrowserApps::names() {
  static const std::set<std::string> n{"safari", "google chrome", "chrome", "chromium", "microsoft edge",
                                       "brave browser", "vivaldi", "opera", "firefox", "arc", "dia"};
  return n;
}

const std::vector<std::string>& BrowserApps::bundlePrefixes() {
  static const std::vector<std::string> p = AppTable::ids(AppRole::browser);
  return p;
}

bool BrowserApps::isBrowser(const std::string& id, const std::string& name) {
  if (AppTable::is(id, AppRole::browser)) return true;
  std::string lowerID = text::lower(id);
  for (const auto& prefix : bundlePrefixes())
    if (lowerID.rfind(text::lower(prefix), 0) == 0) return true;
  return names().count(text::lower(name)) > 0;
}

std::optional<std::string> AttentionLedger::host(const std::optional<std::string>& url) {
  if (!url) return std::nullopt;
  auto out = Uri::hostOf(*url);
  if (!out) return std::nullopt;
  while (out->starts_with("www.")) out->erase(0, 4);
  if (out->empty()) return std::nullopt;
  return out;
}

std::optional<AttentionBucket> AttentionLedger::classify(const std::string& app,
                                                         const std::optional<std::string>& bundleID,
                                                         const std::optional<std::string>& url, bool aiProc) {
  if (BrowserApps::isBrowser(bundleID.value_or(""), app)) {
    auto h = host(url);
    if (!h) return std::nullopt;
    if (AttentionLists::aiDomains().contains(*h)) return AttentionBucket::ai;
    if (AttentionLists::humansDomains().contains(*h)) return AttentionBucket::humans;
    if (AttentionLists::scrollingDomains().contains(*h)) return AttentionBucket::scrolling;
    return std::nullopt;
  }
  if (AttentionLists::aiApps().contains(app, bundleID)) return AttentionBucket::ai;
  if (AttentionLists::humansApps().contains(app, bundleID)) return AttentionBucket::humans;
  if (!bundleID) return std::nullopt;
  if (aiProc && TerminalAgents::coveredTerminals().count(*bundleID)) return AttentionBucket::ai;
  return std::nullopt;
}

namespace {

using Spans = std::vector<std::pair<double, double>>;

// The spans merged where they touch or overlap, in order, empty ones dropped.
Spans merged(Spans spans) {
  std::sort(spans.begin(), spans.end());
  Spans out;
  for (const auto& [a, b] : spans) {
    if (b <= a) continue;
    if (!out.empty() && a <= out.back().second)
      out.back().second = std::max(out.back().second, b);
    else
      out.emplace_back(a, b);
  }
  return out;
}

// How much of `spans` lies outside `cover` (both merged).
double outside(const Spans& spans, const Spans& cover) {
  double total = 0;
  for (const auto& [a, b] : spans) {
    double left = b - a;
    for (const auto& [c, d] : cover) left -= std::max(0.0, std::min(b, d) - std::max(a, c));
    total += left;
  }
  return total;
}

}  // namespace

AttentionLedger AttentionLedger::compute(std::vector<AttentionSample> samples, Instant spanEnd,
                                         const std::vector<std::pair<Instant, Instant>>& meetings) {
  std::stable_sort(samples.begin(), samples.end(),
                   [](const AttentionSample& a, const AttentionSample& b) { return a.at < b.at; });
  AttentionLedger out;
  std::optional<std::string> lastDomain;
  double lastEnd = 0;
  Spans humanSpans;
  for (const auto& s : samples) {
    std::int64_t credit = std::min(std::max<std::int64_t>(s.seconds, 0),
                                   roundedSeconds(std::max(spanEnd.seconds - s.at.seconds, 0.0)));
    auto bucket = classify(s.app, s.bundleID, s.url, s.aiProc);
    if (!bucket) continue;
    switch (*bucket) {
      case AttentionBucket::ai:
        out.aiSeconds += credit;
        break;
      case AttentionBucket::humans:
        out.humansSeconds += credit;
        humanSpans.emplace_back(s.at.seconds, s.at.seconds + static_cast<double>(credit));
        break;
      case AttentionBucket::scrolling: {
        out.scrollingSeconds += credit;
        if (!s.focused) break;
        auto h = host(s.url);
        auto domain = h ? AttentionLists::scrollingDomains().match(*h) : std::nullopt;
        double e = s.at.seconds + static_cast<double>(credit);
        if (lastDomain && lastDomain == domain && s.at.seconds - lastEnd <= glanceGap) {
          lastEnd = std::max(lastEnd, e);
        } else {
          ++out.scrollingGlances;
          lastDomain = domain;
          lastEnd = e;
        }
        break;
      }
    }
  }
  if (!meetings.empty()) {
    Spans calls;
    for (const auto& [a, b] : meetings) calls.emplace_back(a.seconds, std::min(b.seconds, spanEnd.seconds));
    out.humansSeconds += roundedSeconds(outside(merged(std::move(calls)), merged(std::move(humanSpans))));
  }
  return out;
}

}  // namespace quorvan::engine
