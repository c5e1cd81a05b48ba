#include "QuorvanEngine/Data/PresencePolicy.h"

#include <algorithm>

#include "QuorvanFoundations/Text.h"
#include "QuorvanEngine/MeetingPlatform/MeetingPlatformRegistry.h"

namespace quorvan::engine {

namespace {

bool ruleHolds(const PresencePolicy::CallAppRule& rule, const std::string& app,
               const std::optional<std::string>& bundleID) {
  if (rule.keys.count(text::lower(app))) return true;
  return bundleID && rule.keys.count(text::lower(*bundleID));
}

}  // namespace

PresencePolicy::CallAppTable::CallAppTable(std::vector<CallAppRule> r) : rules(std::move(r)) {
  for (const auto& rule : rules) keys.insert(rule.keys.begin(), rule.keys.end());
}

bool PresencePolicy::CallAppTable::isCall(const std::string& app, const std::optional<std::string>& bundleID) const {
  if (keys.empty()) return false;
  if (keys.count(text::lower(app))) return true;
  return bundleID && keys.count(text::lower(*bundleID));
}

std::optional<PresencePolicy::CallAppRule> PresencePolicy::CallAppTable::callRule(
    const std::string& app, const std::optional<std::string>& bundleID) const {
  for (const auto& rule : rules)
    if (ruleHolds(rule, app, bundleID)) return rule;
  return std::nullopt;
}

bool PresencePolicy::CallAppTable::isMeetingAnchor(const std::string& app, const std::optional<std::string>& bundleID,
                                                   const std::string& title) const {
  if (rules.empty()) return false;
  const std::string t = text::lower(std::string(text::trimmed(title)));
  for (const auto& rule : rules) {
    if (!ruleHolds(rule, app, bundleID)) continue;
    if (rule.anchorTitles.count(t)) return true;
    for (const auto& fragment : rule.anchorFragments)
      if (t.find(fragment) != std::string::npos) return true;
  }
  return false;
}

PresencePolicy::CallAppTable PresencePolicy::table() {
  return CallAppTable(MeetingPlatformRegistry::shared().presenceRules());
}

bool PresencePolicy::isCall(const std::string& app, const std::optional<std::string>& bundleID) {
  return table().isCall(app, bundleID);
}

std::optional<std::string> PresencePolicy::meetingTagApp(const std::string& meeting) {
  // At most two splits at ":", empty pieces dropped; the last piece keeps its colons.
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (pos <= meeting.size()) {
    if (parts.size() == 2) {
      if (pos < meeting.size()) parts.push_back(meeting.substr(pos));
      break;
    }
    auto colon = meeting.find(':', pos);
    std::string piece = meeting.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
    if (!piece.empty()) parts.push_back(std::move(piece));
    if (colon == std::string::npos) break;
    pos = colon + 1;
  }
  if (parts.size() != 3 || parts[0] != "meeting") return std::nullopt;
  return parts[1];
}

}  // namespace quorvan::engine
