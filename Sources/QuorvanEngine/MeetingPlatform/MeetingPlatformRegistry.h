// MeetingPlatformRegistry: the process-wide list of meeting-platform plug-ins, filled
// once at daemon boot and asked in order of registration. MeetingPlatformSet is an
// immutable snapshot of it and answers the fan-out questions (first match, any, or
// all, always in registration order); the registry answers each on a snapshot taken
// under its lock, so a plug-in's answers never run while the lock is held. The glow
// and reel readers it hands out consult the registry at each read. Thread-safe.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanEngine/MeetingPlatform/MeetingPlatform.h"

namespace quorvan::engine {

using PlatformRef = std::shared_ptr<const MeetingPlatform>;

struct MeetingPlatformSet {
  std::vector<PlatformRef> platforms;  // in registration order

  bool isEmpty() const { return platforms.empty(); }
  PlatformRef platform(const std::string& id) const;
  // Each platform's rule, in order, where it has one.
  std::vector<PresencePolicy::CallAppRule> presenceRules() const;

  bool isMeetingWindow(const MeetingWindowRef& window) const;
  bool nominatesApp(std::string_view comm) const;
  bool nominatesCallHelper(std::string_view comm) const;
  bool isCallHelper(const MeetingProcessRef& process) const;
  PlatformRef platformForApp(const MeetingProcessRef& process) const;
  PlatformRef platformForCallHelper(const MeetingProcessRef& process) const;
  std::vector<std::string> callWindowTitleNeedles() const;
  std::vector<std::string> sharingWindowTitleNeedles() const;
  std::vector<std::string> processTreePathNeedles() const;
  std::vector<std::string> axWalkSkipWindowTitles() const;
  bool isTileRole(std::string_view role) const;
  std::optional<std::string> badgeName(std::string_view tileDescription) const;
  std::optional<std::string> tileNameFromDescription(std::string_view description) const;
  std::optional<std::string> tileNameFromProfileButtonLabel(std::string_view label) const;
  bool isParticipantsPanelLabel(std::string_view label) const;
  std::optional<bool> selfTileMuted(std::string_view description, const std::vector<std::string>& selfNames) const;
  std::optional<bool> menuItemMute(std::string_view title) const;
  std::shared_ptr<BadgeReader> makeBadgeReader(std::int32_t pid) const;
};

class MeetingPlatformRegistry;

// Reads a frame's glow with the first plug-in whose reader finds a glow or a name.
class RegisteredGlowFrameReader final : public GlowFrameReader {
 public:
  explicit RegisteredGlowFrameReader(const MeetingPlatformRegistry& registry) : registry_(registry) {}
  GlowFrameRead read(const Bytes& image) override;

 private:
  const MeetingPlatformRegistry& registry_;
};

// Reads a reel frame with the first plug-in whose reader finds text or a speaker.
class RegisteredReelReader final : public ReelReader {
 public:
  explicit RegisteredReelReader(const MeetingPlatformRegistry& registry) : registry_(registry) {}
  ReelRead read(const Bytes& image) override;

 private:
  const MeetingPlatformRegistry& registry_;
};

class MeetingPlatformRegistry {
 public:
  MeetingPlatformRegistry() = default;
  MeetingPlatformRegistry(const MeetingPlatformRegistry&) = delete;
  MeetingPlatformRegistry& operator=(const MeetingPlatformRegistry&) = delete;

  // The process-wide registry, empty until the daemon registers its platforms.
  static MeetingPlatformRegistry& shared();

  // A plug-in whose id is already registered takes that one's place in the order.
  void registerPlatform(PlatformRef platform);
  void removeAll();
  std::vector<PlatformRef> all() const;
  MeetingPlatformSet snapshot() const;
  PlatformRef platform(const std::string& id) const;
  std::vector<PresencePolicy::CallAppRule> presenceRules() const;
  // True at the first platform, in registration order, that claims the window.
  bool isMeetingWindow(const MeetingWindowRef& window) const;
  std::shared_ptr<BadgeReader> makeBadgeReader(std::int32_t pid) const;
  // Readers over this registry; they see plug-ins registered after they were made.
  std::shared_ptr<GlowFrameReader> glowFrameReader() const;
  std::shared_ptr<ReelReader> reelReader() const;

 private:
  mutable std::mutex lock_;  // guards storage_
  std::vector<PlatformRef> storage_;
};

}  // namespace quorvan::engine
