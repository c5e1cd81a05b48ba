#include "Platforms/Linux/MeetingPlatformsLinux/LinuxCallReaders.h"

#include <algorithm>

#include "QuorvanEngine/Capture/AppTable.h"
#include "QuorvanEngine/MeetingPlatform/MeetingPlatformRegistry.h"
#include "QuorvanEngine/Refs/CallTile.h"
#include "QuorvanEngine/Refs/Channel.h"
#include "QuorvanFoundations/Text.h"

namespace quorvan::platform {

namespace {

constexpr int deepest = LinuxMeetingDetector::deepestElement;

bool isButton(const std::string& role) { return text::lower(role).find("button") != std::string::npos; }

const std::optional<std::string>& label(const AXNode& n) { return n.title ? n.title : n.description; }

struct Sightings {
  std::vector<engine::SightedName> names;
  void add(std::string name, engine::NameSightingSource source) {
    const bool seen = std::any_of(names.begin(), names.end(), [&](const auto& s) { return s.name == name; });
    if (!seen) names.push_back({std::move(name), source});
  }
};

void tileWalk(const AXNode& n, int depth, const engine::MeetingPlatformSet& set, Sightings& out) {
  const auto& l = label(n);
  std::optional<std::string> name;
  if (isButton(n.role) && l) name = set.tileNameFromProfileButtonLabel(*l);
  // A profile button that names someone is not read again as a tile.
  if (!name && set.isTileRole(n.role) && n.title) name = set.tileNameFromDescription(*n.title);
  if (name) out.add(std::move(*name), engine::NameSightingSource::tile);
  if (depth >= deepest) return;
  for (const auto& c : n.children) tileWalk(c, depth + 1, set, out);
}

void memberWalk(const AXNode& n, int depth, Sightings& out) {
  if (n.role == "AXStaticText") {
    const auto& t = n.value ? n.value : n.title;
    if (t)
      if (auto name = engine::CallTile::memberName(*t)) out.add(std::move(*name), engine::NameSightingSource::panel);
  }
  if (depth >= deepest) return;
  for (const auto& c : n.children) memberWalk(c, depth + 1, out);
}

void panelWalk(const AXNode& n, const AXNode* parent, int depth, const engine::MeetingPlatformSet& set,
               Sightings& out) {
  const auto& l = label(n);
  // The panel's heading sits beside its members: read its parent's subtree.
  if (parent && set.isParticipantsPanelLabel(text::lower(l.value_or(std::string())))) memberWalk(*parent, 0, out);
  if (depth >= deepest) return;
  for (const auto& c : n.children) panelWalk(c, &n, depth + 1, set, out);
}

}  // namespace

LinuxPeopleReader::LinuxPeopleReader(LinuxMeetingDetector::ElementsSeam elements, Granted granted,
                                     PlatformsSeam platforms)
    : elements_(std::move(elements)), granted_(std::move(granted)), platforms_(std::move(platforms)) {}

std::vector<engine::SightedName> LinuxPeopleReader::read(const std::vector<AXNode>& windows,
                                                         const engine::MeetingPlatformSet& set) {
  std::vector<std::string> needles;
  for (const auto& n : set.callWindowTitleNeedles())
    if (!n.empty()) needles.push_back(text::lower(n));
  Sightings out;
  for (const auto& w : windows) {
    const std::string title = text::lower(w.title.value_or(std::string()));
    const bool call = std::any_of(needles.begin(), needles.end(),
                                  [&](const std::string& n) { return title.find(n) != std::string::npos; });
    if (call) tileWalk(w, 0, set, out);
    panelWalk(w, nullptr, 0, set, out);
  }
  return std::move(out.names);
}

std::vector<engine::SightedName> LinuxPeopleReader::peopleSighted(const engine::FocusReading& reading) {
  if ((granted_ && !granted_()) || !elements_ || reading.pid <= 0) return {};
  const auto windows = elements_(static_cast<std::int32_t>(reading.pid));
  if (!windows) return {};
  return read(*windows, platforms_ ? platforms_() : engine::MeetingPlatformRegistry::shared().snapshot());
}

std::vector<std::string> LinuxPeopleReader::people(const engine::FocusReading& reading) {
  std::vector<std::string> out;
  for (auto& s : peopleSighted(reading)) out.push_back(std::move(s.name));
  return out;
}

LinuxChannelReader::LinuxChannelReader(LinuxMeetingDetector::ElementsSeam elements, Granted granted)
    : elements_(std::move(elements)), granted_(std::move(granted)) {}

std::optional<std::string> LinuxChannelReader::webAreaTitle(const std::vector<AXNode>& windows) {
  std::optional<std::string> found;
  std::function<void(const AXNode&, int)> walk = [&](const AXNode& n, int depth) {
    if (found) return;
    if (n.role == "AXWebArea" && n.title && !n.title->empty()) {
      found = n.title;
      return;
    }
    if (depth >= deepest) return;
    for (const auto& c : n.children) walk(c, depth + 1);
  };
  for (const auto& w : windows) walk(w, 0);
  return found;
}

std::optional<std::string> LinuxChannelReader::channel(const engine::FocusReading& reading,
                                                       const engine::ScreenTextCallback& screenText) {
  const std::string app = engine::AppTable::canonical(reading.bundleID);
  if (app == "slack") return engine::Channel::fromChatText(reading.title, reading.bundleID);
  if (app != "discord") return std::nullopt;
  if (granted_ && !granted_()) return std::nullopt;
  if (elements_ && reading.pid > 0) {
    if (const auto windows = elements_(static_cast<std::int32_t>(reading.pid))) {
      // Only the first titled web area counts: a title that names no channel ends the search.
      if (const auto title = webAreaTitle(*windows))
        if (auto c = engine::Channel::fromChatText(*title, reading.bundleID)) return c;
    }
  }
  if (screenText)
    if (const auto text = screenText(); text && !text->empty())
      return engine::Channel::fromChatText(*text, reading.bundleID);
  return std::nullopt;
}

}  // namespace quorvan::platform
