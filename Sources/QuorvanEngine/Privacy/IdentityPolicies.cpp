#include "QuorvanEngine/Privacy/IdentityPolicies.h"

#include <fstream>
#include <sstream>

#include "QuorvanFoundations/Text.h"
#include "QuorvanEngine/Capture/AppTable.h"
#include "QuorvanEngine/Refs/Uri.h"
#include "QuorvanEngine/Trace.h"

namespace quorvan::engine {

namespace {

bool endsWithLabel(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

bool startsAtBoundary(std::string_view url, std::string_view prefix) {
  if (!url.starts_with(prefix)) return false;
  if (url.size() == prefix.size()) return true;
  char next = url[prefix.size()];
  return next == '/' || next == '?' || next == '#' || next == ':';
}

std::string normalDomain(const std::string& typed) { return Uri::normalHost(typed).value_or(text::lower(typed)); }

}  // namespace

std::string appName(std::string_view name) {
  std::string out = text::lower(text::trimmed(name));
  constexpr std::string_view suffix = ".desktop";
  if (out.size() > suffix.size() && out.ends_with(suffix)) out.resize(out.size() - suffix.size());
  return out;
}

ExclusionRule::Match ExclusionRule::Match::app(std::string v) { return {Case::app, appName(v)}; }
ExclusionRule::Match ExclusionRule::Match::site(std::string v) { return {Case::site, normalDomain(v)}; }

namespace {

// The rule's app and the window's app are the same when any name of the one is a name
// of the other; the app table's id stands for all its aliases on either side.
bool sameApp(const std::string& rule, const Surface& surface) {
  if (rule.empty()) return false;
  const std::string known = appName(AppTable::canonical(rule));
  const auto named = [&](std::string_view name) {
    if (name.empty()) return false;
    const std::string n = appName(name);
    return n == rule || n == known;
  };
  if (named(surface.bundleID)) return true;
  for (const auto& n : surface.appNames)
    if (named(n)) return true;
  return false;
}

}  // namespace

bool ExclusionRule::Match::matches(const Surface& surface) const {
  switch (kind) {
    case Case::app:
      return sameApp(value, surface);
    case Case::site:
      return surface.host && endsWithLabel(*surface.host, value);
    case Case::urlPrefix:
      return surface.url && startsAtBoundary(*surface.url, value);
  }
  return false;
}

Treatment ExclusionList::identityTreatment(const Surface& surface) const {
  Treatment answer = Treatment::full;
  for (const auto& rule : rules_) {
    if (!rule.match.matches(surface)) continue;
    if (rule.level == Treatment::block) return Treatment::block;
    if (rule.level == Treatment::titleOnly) answer = Treatment::titleOnly;
  }
  return answer;
}

SwappableRules::SwappableRules(ExclusionList list) : list_(std::make_shared<const ExclusionList>(std::move(list))) {}

Treatment SwappableRules::identityTreatment(const Surface& surface) const {
  std::shared_ptr<const ExclusionList> current;
  {
    std::lock_guard<std::mutex> hold(lock_);
    current = list_;
  }
  return current->identityTreatment(surface);
}

void SwappableRules::swap(ExclusionList list) {
  auto fresh = std::make_shared<const ExclusionList>(std::move(list));
  std::lock_guard<std::mutex> hold(lock_);
  list_.swap(fresh);
  // The old list is released after the lock, by `fresh` going out of scope.
}

// --- Adult floor --------------------------------------------------------------------

namespace {

std::mutex& bundleLock() {
  static std::mutex m;
  return m;
}
std::optional<std::string>& bundleFolder() {  // guarded by bundleLock()
  static std::optional<std::string> folder;
  return folder;
}

std::optional<std::string> readResource() {
  std::optional<std::string> folder;
  {
    std::lock_guard<std::mutex> hold(bundleLock());
    folder = bundleFolder();
  }
  if (!folder) return std::nullopt;
  std::ifstream in(*folder + "/porn-domains.txt", std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return buffer.str();
}

}  // namespace

const std::unordered_set<std::string>& AdultFloor::seed() {
  static const std::unordered_set<std::string> domains{
      "pornhub.com", "xvideos.com", "xnxx.com",     "xhamster.com", "redtube.com",  "youporn.com",
      "tube8.com",   "spankbang.com", "onlyfans.com", "chaturbate.com", "brazzers.com"};
  return domains;
}

std::unordered_set<std::string> AdultFloor::parse(const std::optional<std::string>& text) {
  const auto degraded = [](std::string_view why) {
    Trace::log("privacy", [&] {
      return "ADULT FLOOR DEGRADED — bundled porn-domains.txt " + std::string(why) + ", running on the " +
             std::to_string(seed().size()) + "-domain seed";
    });
    return seed();
  };
  if (!text || !text::isValidUtf8(*text)) return degraded("missing");
  std::unordered_set<std::string> domains;
  std::string line;
  const auto flush = [&] {
    std::string trimmed = text::lower(text::wellFormed(text::trimmed(line, text::Trim::spacesAndTabs)));
    if (!trimmed.empty() && trimmed[0] != '#') domains.insert(normalDomain(trimmed));
    line.clear();
  };
  for (char32_t c : text::scalars(*text)) {
    if (text::isLineBreak(c)) {
      flush();
    } else {
      text::appendScalar(line, c);
    }
  }
  flush();
  if (domains.empty()) return degraded("empty");
  return domains;
}

void AdultFloor::useBundle(std::string folder) {
  std::lock_guard<std::mutex> hold(bundleLock());
  bundleFolder() = std::move(folder);
}

const std::unordered_set<std::string>& AdultFloor::bundled() {
  static const std::unordered_set<std::string> domains = parse(readResource());
  return domains;
}

AdultFloor::AdultFloor()
    : domains_(std::shared_ptr<const std::unordered_set<std::string>>(&bundled(), [](const auto*) {})) {}

AdultFloor::AdultFloor(const std::unordered_set<std::string>& domains) {
  std::unordered_set<std::string> lowered;
  for (const auto& d : domains) lowered.insert(normalDomain(d));
  domains_ = std::make_shared<const std::unordered_set<std::string>>(std::move(lowered));
}

Treatment AdultFloor::identityTreatment(const Surface& surface) const {
  if (!surface.host) return Treatment::full;
  std::string_view rest = *surface.host;
  if (domains_->count(std::string(rest))) return Treatment::block;
  for (;;) {
    auto dot = rest.find('.');
    if (dot == std::string_view::npos) return Treatment::full;
    rest.remove_prefix(dot + 1);
    if (domains_->count(std::string(rest))) return Treatment::block;
  }
}

// --- Browser furniture, unreadable browser, strictest of ------------------------------

const std::vector<std::string_view>& BrowserFurniture::pages() {
  static const std::vector<std::string_view> urls{
      "chrome://newtab", "chrome://new-tab-page", "edge://newtab", "brave://newtab", "arc://newtab",
      "vivaldi://newtab", "opera://startpage",    "about:blank",   "about:newtab"};
  return urls;
}

Treatment BrowserFurniture::identityTreatment(const Surface& surface) const {
  if (!surface.url) return Treatment::full;
  std::string_view url = *surface.url;
  for (auto page : pages()) {
    if (!url.starts_with(page)) continue;
    if (url.size() == page.size() || url[page.size()] == '/' || url[page.size()] == '?') return Treatment::block;
  }
  return Treatment::full;
}

Treatment UnreadableBrowser::identityTreatment(const Surface& surface) const {
  if (!surface.host && isBrowser_ && isBrowser_(surface.bundleID)) return Treatment::block;
  return Treatment::full;
}

Treatment StrictestOf::identityTreatment(const Surface& surface) const {
  Treatment answer = Treatment::full;
  for (const auto& policy : policies_) {
    if (!policy) continue;
    Treatment t = policy->identityTreatment(surface);
    if (t == Treatment::block) return Treatment::block;
    answer = strictest(answer, t);
  }
  return answer;
}

}  // namespace quorvan::engine
