#include "QuorvanSettingsApp/RecordingControlModel.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

#include "QuorvanFoundations/Text.h"

namespace quorvan::settings {

using wire::GatewayResponse;
namespace reply = wire::reply;

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

namespace ChromiumAdvice {

std::string command(const std::string& in) {
  return "echo '" + std::string(line) + "' | sudo tee " + in + "/accessibility";
}

bool applies(const std::string& in) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(in, ec)) return false;
  std::size_t files = 0;
  for (fs::directory_iterator it(in, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
       it.increment(ec)) {
    // A few files of a few lines each; a folder grown past that is not read further.
    if (++files > 64) break;
    if (!it->is_regular_file(ec)) continue;
    std::ifstream file(it->path());
    std::string text;
    for (int lines = 0; lines < 1000 && std::getline(file, text); ++lines) {
      const std::string_view l = text::trimmed(text);
      if (l.empty() || l.front() == '#') continue;
      if (l.find("--force-renderer-accessibility") != std::string_view::npos) return false;
    }
  }
  return true;
}

}  // namespace ChromiumAdvice

namespace RuleInput {

std::string trimmed(const std::string& text) {
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  auto b = std::find_if_not(text.begin(), text.end(), blank);
  auto e = std::find_if_not(text.rbegin(), text.rend(), blank).base();
  return b < e ? std::string(b, e) : std::string();
}

std::string domain(const std::string& text) {
  std::string s = lower(trimmed(text));
  if (const auto scheme = s.find("://"); scheme != std::string::npos) s = s.substr(scheme + 3);
  if (const auto cut = s.find_first_of("/?#"); cut != std::string::npos) s = s.substr(0, cut);
  if (const auto at = s.rfind('@'); at != std::string::npos) s = s.substr(at + 1);
  if (const auto colon = s.find(':'); colon != std::string::npos) s = s.substr(0, colon);
  if (s.rfind("www.", 0) == 0) s = s.substr(4);
  return s;
}

std::string siteInsteadOfApp(const std::string& appName, const std::string& host) {
  return appName + " opens in your browser\u2019s own windows, so it cannot be kept apart as an app. Its site, " +
         host + ", was added under Websites instead.";
}

wire::RuleKind wordKind(const std::string& text) {
  const std::string t = trimmed(text);
  const bool blank = std::any_of(t.begin(), t.end(), [](unsigned char c) { return std::isspace(c) != 0; });
  return blank ? wire::RuleKind::phrase : wire::RuleKind::word;
}

}  // namespace RuleInput

namespace RuleGroups {

std::vector<wire::Rule> of(const std::vector<wire::Rule>& rules, wire::RuleTier tier,
                           const std::set<wire::RuleKind>& kinds) {
  std::vector<wire::Rule> out;
  for (const auto& r : rules) {
    if (r.tier == tier && kinds.count(r.kind) > 0) out.push_back(r);
  }
  return out;
}

std::string summary(const std::vector<wire::Rule>& items,
                    const std::function<std::optional<std::string>(const std::string&)>& appName) {
  if (items.empty()) return "\u2013";
  const auto name = [&](const wire::Rule& r) {
    if (r.kind == wire::RuleKind::app && appName) {
      if (auto shown = appName(r.value)) return *shown;
    }
    return r.value;
  };
  std::string out = name(items[0]);
  if (items.size() > 1) out += ", " + name(items[1]);
  if (items.size() > 2) out += " +" + std::to_string(items.size() - 2);
  return out;
}

bool duplicate(const std::vector<wire::Rule>& rules, wire::RuleKind kind, const std::string& value) {
  const std::string wanted = lower(value);
  return std::any_of(rules.begin(), rules.end(),
                     [&](const wire::Rule& r) { return r.kind == kind && lower(r.value) == wanted; });
}

std::optional<std::string> unreadableLine(const std::vector<std::string>& unreadable, const std::vector<std::string>& shown) {
  if (unreadable.empty()) return std::nullopt;
  std::string out = unreadable.size() == 1 ? "1 stored rule could not be read, so nothing is recorded until you remove it: "
                                           : std::to_string(unreadable.size()) +
                                                 " stored rules could not be read, so nothing is recorded until you remove them: ";
  const auto readsAs = [&](std::size_t i) { return i < shown.size() ? shown[i] : std::string(); };
  constexpr std::size_t named = 5;
  for (std::size_t i = 0; i < unreadable.size() && i < named; ++i) {
    out += (i ? "; " : "") + unreadable[i];
    if (const auto reads = readsAs(i); !reads.empty()) out += ", which reads \u201C" + reads + "\u201D";
  }
  if (unreadable.size() > named) out += "; and " + std::to_string(unreadable.size() - named) + " more";
  // Asked to add again only what the user can be shown: a row nothing of whose pattern
  // reads is named by its id alone, and what it kept out cannot be told.
  std::size_t readable = 0;
  for (std::size_t i = 0; i < unreadable.size(); ++i) readable += readsAs(i).empty() ? 0 : 1;
  if (unreadable.size() == 1)
    return out + (readable == 1 ? ". Remove it below; add again what it kept out."
                                : ". Remove it below. Nothing of its pattern can be read, so what it kept out cannot be shown.");
  if (readable == unreadable.size()) return out + ". Remove them below; add again what they kept out.";
  if (readable == 0)
    return out + ". Remove them below. Nothing of their patterns can be read, so what they kept out cannot be shown.";
  return out + ". Remove them below; add again what they kept out, as far as it reads above.";
}

std::vector<ShortcutAppRule> shortcutAppRules(const std::vector<wire::Rule>& rules, const std::vector<DesktopApp>& apps) {
  std::vector<ShortcutAppRule> out;
  for (const auto& r : rules) {
    if (r.kind != wire::RuleKind::app || r.origin != wire::RuleOrigin::user) continue;
    const auto app = std::find_if(apps.begin(), apps.end(), [&](const DesktopApp& a) { return a.site && a.named(r.value); });
    if (app != apps.end()) out.push_back(ShortcutAppRule{r, *app});
  }
  return out;
}

std::string_view kindText(wire::RuleKind kind) {
  switch (kind) {
    case wire::RuleKind::app: return "app";
    case wire::RuleKind::site: return "site";
    case wire::RuleKind::word: return "word";
    case wire::RuleKind::phrase: return "phrase";
    case wire::RuleKind::topic: return "topic";
  }
  return "app";
}

std::string_view tierText(wire::RuleTier tier) { return tier == wire::RuleTier::never ? "never" : "usageOnly"; }

}  // namespace RuleGroups

RecordingControlModel::RecordingControlModel(SettingsSeams seams) : door_(std::move(seams)) {}

RecordingControlModel::~RecordingControlModel() { life_.reset(); }

void RecordingControlModel::changed() {
  if (changed_) changed_();
}

void RecordingControlModel::load(Then then) {
  door_.ask(wire::ReadRequest::GetRules{}, std::weak_ptr<void>(life_), [this, then](const GatewayResponse& r) {
    if (const auto* rules = r.as<reply::Rules>()) {
      state_.rules = rules->value;
      state_.unreadableRules = rules->unreadable.value_or(std::vector<std::string>{});
      state_.unreadableIds = rules->unreadableIds.value_or(std::vector<std::string>{});
      state_.unreadableIds.resize(state_.unreadableRules.size());
      state_.unreadableShown = rules->unreadableShown.value_or(std::vector<std::string>{});
      state_.unreadableShown.resize(state_.unreadableRules.size());
      state_.load = PaneLoad::populated;
      state_.loadError.clear();
    } else if (const auto* f = r.as<reply::Failure>()) {
      state_.load = PaneLoad::error;
      state_.loadError = f->message;
    }
    changed();
    loadHolds([this, then] { loadIcons(then); });
  });
}

void RecordingControlModel::loadHolds(Then then) {
  door_.ask(wire::ReadRequest::Health{}, std::weak_ptr<void>(life_), [this, then](const GatewayResponse& r) {
    state_.holds = HoldsShown::of(r);
    changed();
    if (then) then();
  });
}

void RecordingControlModel::loadIcons(Then then) {
  std::vector<std::string> hosts;
  for (const auto& r : state_.rules) {
    if (r.kind == wire::RuleKind::site) hosts.push_back(r.value);
  }
  if (hosts.empty()) {
    if (then) then();
    return;
  }
  door_.ask(wire::ReadRequest::Favicons{hosts}, std::weak_ptr<void>(life_), [this, then](const GatewayResponse& r) {
    if (const auto* icons = r.as<reply::Icons>()) {
      state_.siteIcons = icons->value;
      changed();
    }
    if (then) then();
  });
}

void RecordingControlModel::add(const std::string& value, wire::RuleKind kind, wire::RuleTier tier, Then then) {
  wire::ControlRequest::AddRule request{value, std::string(RuleGroups::kindText(kind)),
                                        std::string(RuleGroups::tierText(tier))};
  door_.ask(request, std::weak_ptr<void>(life_), [this, kind, then](const GatewayResponse&) {
    load([this, kind, then] {
      if (kind != wire::RuleKind::site) {
        if (then) then();
        return;
      }
      // The daemon banks a new host's favicon shortly after the rule lands.
      std::weak_ptr<int> life = life_;
      door_.main().postAfter(std::chrono::seconds(1), [this, life, then] {
        if (life.expired()) return;
        loadIcons(then);
      });
    });
  });
}

void RecordingControlModel::remove(const std::string& id, Then then) {
  door_.ask(wire::ControlRequest::RemoveRule{id}, std::weak_ptr<void>(life_),
            [this, then](const GatewayResponse&) { load(then); });
}

}  // namespace quorvan::settings
