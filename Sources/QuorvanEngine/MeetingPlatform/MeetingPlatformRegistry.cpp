#include "QuorvanEngine/MeetingPlatform/MeetingPlatformRegistry.h"

#include <algorithm>

namespace quorvan::engine {

namespace {

template <class F>
bool any(const std::vector<PlatformRef>& ps, F&& f) {
  return std::any_of(ps.begin(), ps.end(), [&](const PlatformRef& p) { return f(*p); });
}

template <class F>
PlatformRef firstWhere(const std::vector<PlatformRef>& ps, F&& f) {
  for (const auto& p : ps)
    if (f(*p)) return p;
  return nullptr;
}

template <class F>
auto firstAnswer(const std::vector<PlatformRef>& ps, F&& f) -> decltype(f(*ps.front())) {
  for (const auto& p : ps)
    if (auto a = f(*p)) return a;
  return {};
}

template <class F>
std::vector<std::string> concat(const std::vector<PlatformRef>& ps, F&& f) {
  std::vector<std::string> out;
  for (const auto& p : ps) {
    auto part = f(*p);
    out.insert(out.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
  }
  return out;
}

}  // namespace

PlatformRef MeetingPlatformSet::platform(const std::string& id) const {
  return firstWhere(platforms, [&](const MeetingPlatform& p) { return p.id() == id; });
}

std::vector<PresencePolicy::CallAppRule> MeetingPlatformSet::presenceRules() const {
  std::vector<PresencePolicy::CallAppRule> out;
  for (const auto& p : platforms)
    if (auto rule = p->presenceRule()) out.push_back(std::move(*rule));
  return out;
}

bool MeetingPlatformSet::isMeetingWindow(const MeetingWindowRef& w) const {
  return any(platforms, [&](const MeetingPlatform& p) { return p.isMeetingWindow(w); });
}
bool MeetingPlatformSet::nominatesApp(std::string_view comm) const {
  return any(platforms, [&](const MeetingPlatform& p) { return p.nominatesApp(comm); });
}
bool MeetingPlatformSet::nominatesCallHelper(std::string_view comm) const {
  return any(platforms, [&](const MeetingPlatform& p) { return p.nominatesCallHelper(comm); });
}
bool MeetingPlatformSet::isCallHelper(const MeetingProcessRef& proc) const {
  return any(platforms, [&](const MeetingPlatform& p) { return p.isCallHelper(proc); });
}
PlatformRef MeetingPlatformSet::platformForApp(const MeetingProcessRef& proc) const {
  return firstWhere(platforms, [&](const MeetingPlatform& p) { return p.isAppProcess(proc); });
}
PlatformRef MeetingPlatformSet::platformForCallHelper(const MeetingProcessRef& proc) const {
  return firstWhere(platforms, [&](const MeetingPlatform& p) { return p.isCallHelper(proc); });
}
std::vector<std::string> MeetingPlatformSet::callWindowTitleNeedles() const {
  return concat(platforms, [](const MeetingPlatform& p) { return p.callWindowTitleNeedles(); });
}
std::vector<std::string> MeetingPlatformSet::sharingWindowTitleNeedles() const {
  return concat(platforms, [](const MeetingPlatform& p) { return p.sharingWindowTitleNeedles(); });
}
std::vector<std::string> MeetingPlatformSet::processTreePathNeedles() const {
  return concat(platforms, [](const MeetingPlatform& p) { return p.processTreePathNeedles(); });
}
std::vector<std::string> MeetingPlatformSet::axWalkSkipWindowTitles() const {
  return concat(platforms, [](const MeetingPlatform& p) { return p.axWalkSkipWindowTitles(); });
}
bool MeetingPlatformSet::isTileRole(std::string_view role) const {
  return any(platforms, [&](const MeetingPlatform& p) { return p.isTileRole(role); });
}
std::optional<std::string> MeetingPlatformSet::badgeName(std::string_view d) const {
  return firstAnswer(platforms, [&](const MeetingPlatform& p) { return p.badgeName(d); });
}
std::optional<std::string> MeetingPlatformSet::tileNameFromDescription(std::string_view d) const {
  return firstAnswer(platforms, [&](const MeetingPlatform& p) { return p.tileNameFromDescription(d); });
}
std::optional<std::string> MeetingPlatformSet::tileNameFromProfileButtonLabel(std::string_view l) const {
  return firstAnswer(platforms, [&](const MeetingPlatform& p) { return p.tileNameFromProfileButtonLabel(l); });
}
bool MeetingPlatformSet::isParticipantsPanelLabel(std::string_view label) const {
  return any(platforms, [&](const MeetingPlatform& p) {
    for (const auto& n : p.participantsPanelLabelNeedles())
      if (label.find(n) != std::string_view::npos) return true;
    for (const auto& e : p.participantsPanelLabelExacts())
      if (label == e) return true;
    return false;
  });
}
std::optional<bool> MeetingPlatformSet::selfTileMuted(std::string_view d, const std::vector<std::string>& selves) const {
  return firstAnswer(platforms, [&](const MeetingPlatform& p) { return p.selfTileMuted(d, selves); });
}
std::optional<bool> MeetingPlatformSet::menuItemMute(std::string_view title) const {
  return firstAnswer(platforms, [&](const MeetingPlatform& p) { return p.menuItemMute(title); });
}
std::shared_ptr<BadgeReader> MeetingPlatformSet::makeBadgeReader(std::int32_t pid) const {
  return firstAnswer(platforms, [&](const MeetingPlatform& p) { return p.makeBadgeReader(pid); });
}

GlowFrameRead RegisteredGlowFrameReader::read(const Bytes& image) {
  for (const auto& p : registry_.all()) {
    const auto reader = p->makeGlowFrameReader();
    if (!reader) continue;
    auto r = reader->read(image);
    if (r.glow || !r.names.empty()) return r;
  }
  return {};
}

ReelRead RegisteredReelReader::read(const Bytes& image) {
  for (const auto& p : registry_.all()) {
    const auto reader = p->makeReelReader();
    if (!reader) continue;
    auto r = reader->read(image);
    if (!r.text.empty() || r.speaker) return r;
  }
  return {};
}

MeetingPlatformRegistry& MeetingPlatformRegistry::shared() {
  static MeetingPlatformRegistry registry;
  return registry;
}

void MeetingPlatformRegistry::registerPlatform(PlatformRef platform) {
  if (!platform) return;
  std::string id = platform->id();
  std::lock_guard<std::mutex> g(lock_);
  for (auto& p : storage_) {
    if (p->id() == id) {
      p = std::move(platform);
      return;
    }
  }
  storage_.push_back(std::move(platform));
}

void MeetingPlatformRegistry::removeAll() {
  std::lock_guard<std::mutex> g(lock_);
  storage_.clear();
}

std::vector<PlatformRef> MeetingPlatformRegistry::all() const {
  std::lock_guard<std::mutex> g(lock_);
  return storage_;
}

MeetingPlatformSet MeetingPlatformRegistry::snapshot() const { return MeetingPlatformSet{all()}; }

PlatformRef MeetingPlatformRegistry::platform(const std::string& id) const { return snapshot().platform(id); }

std::vector<PresencePolicy::CallAppRule> MeetingPlatformRegistry::presenceRules() const {
  return snapshot().presenceRules();
}

bool MeetingPlatformRegistry::isMeetingWindow(const MeetingWindowRef& window) const {
  return snapshot().isMeetingWindow(window);
}

std::shared_ptr<BadgeReader> MeetingPlatformRegistry::makeBadgeReader(std::int32_t pid) const {
  return snapshot().makeBadgeReader(pid);
}

std::shared_ptr<GlowFrameReader> MeetingPlatformRegistry::glowFrameReader() const {
  return std::make_shared<RegisteredGlowFrameReader>(*this);
}

std::shared_ptr<ReelReader> MeetingPlatformRegistry::reelReader() const {
  return std::make_shared<RegisteredReelReader>(*this);
}

}  // namespace quorvan::engine
