// MeetingPlatform: the plug-in interface behind which everything particular to one
// meeting application sits (its processes, call windows, participant tiles, mute
// wording, badge, glow and reel readers, presence rule). The engine never names an
// application; it asks the registry, which fans the question out over the plug-ins.
// Every requirement but the identifier has a neutral default, so a plug-in declares
// only what its application has. Plug-ins are values without identity; every
// requirement may be called from any thread, repeatedly, and must not block for long.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvanEngine/Capture/CaptureSeams.h"
#include "QuorvanEngine/Data/PresencePolicy.h"
#include "QuorvanEngine/MeetingPlatform/MeetingLabelProfile.h"
#include "QuorvanEngine/Transcribe/NameCensus.h"

namespace quorvan::engine {

// A window as the meeting platforms judge it: which app and what its title says.
struct MeetingWindowRef {
  std::string bundleID;
  std::string title;
  friend bool operator==(const MeetingWindowRef&, const MeetingWindowRef&) = default;
};

// One process seen by the meeting process scan.
struct MeetingProcessRef {
  std::string comm;
  std::string executablePath;
  double startedAt = 0;  // seconds since the Unix epoch; 0 when unknown
  MeetingProcessRef() = default;
  MeetingProcessRef(std::string comm, std::string executablePath, double startedAt = 0)
      : comm(std::move(comm)), executablePath(std::move(executablePath)), startedAt(startedAt) {}
  friend bool operator==(const MeetingProcessRef&, const MeetingProcessRef&) = default;
};

struct CallSignals {
  std::vector<MeetingProcessRef> helpers;
  friend bool operator==(const CallSignals&, const CallSignals&) = default;
};

// One reading of a BadgeReader.
struct BadgeBeat {
  enum class Health { ok, awaitingGallery, stale };
  std::optional<std::string> holder;
  Health health = Health::ok;
  int tiles = 0;
  friend bool operator==(const BadgeBeat&, const BadgeBeat&) = default;
};

class BadgeReader {
 public:
  virtual ~BadgeReader() = default;
  // Rediscovers the participant tiles; a positive count means tiles are known again.
  virtual int rescan() = 0;
  virtual BadgeBeat beat() = 0;
};

class GlowFrameReader {
 public:
  virtual ~GlowFrameReader() = default;
  // The glow rectangle if one is visible, and the OCR name boxes of the frame.
  virtual GlowFrameRead read(const Bytes& image) = 0;
};

class MeetingPlatform {
 public:
  virtual ~MeetingPlatform() = default;
  // Stable identifier, unique in the registry; meeting keys carry it as their app slug.
  virtual std::string id() const = 0;
  virtual bool nominatesApp(std::string_view /*comm*/) const { return false; }
  virtual bool isAppProcess(const MeetingProcessRef&) const { return false; }
  virtual bool nominatesCallHelper(std::string_view /*comm*/) const { return false; }
  virtual bool isCallHelper(const MeetingProcessRef&) const { return false; }
  virtual std::vector<std::string> processTreePathNeedles() const { return {}; }
  virtual std::optional<std::string> callIdentity(const CallSignals&) const { return std::nullopt; }
  virtual bool isMeetingWindow(const MeetingWindowRef&) const { return false; }
  virtual std::vector<std::string> callWindowTitleNeedles() const { return {}; }
  virtual std::vector<std::string> sharingWindowTitleNeedles() const { return {}; }
  // Whether the app's own controls ("Leave", "Participants") tell a joined call where its
  // titles do not. A browser's pages may carry any such label (a settings page's
  // "Disconnect", a comment's "Add reactions"), so a call in a tab is told by its title.
  virtual bool callShownByControls() const { return true; }
  virtual std::vector<std::string> axWalkSkipWindowTitles() const { return {}; }
  virtual bool isTileRole(std::string_view /*role*/) const { return false; }
  virtual std::optional<std::string> badgeName(std::string_view /*tileDescription*/) const { return std::nullopt; }
  virtual std::optional<std::string> tileNameFromDescription(std::string_view) const { return std::nullopt; }
  virtual std::optional<std::string> tileNameFromProfileButtonLabel(std::string_view) const { return std::nullopt; }
  virtual std::vector<std::string> participantsPanelLabelNeedles() const { return {}; }
  virtual std::vector<std::string> participantsPanelLabelExacts() const { return {}; }
  virtual std::shared_ptr<BadgeReader> makeBadgeReader(std::int32_t /*pid*/) const { return nullptr; }
  // The rule that makes the platform's app a call app for presence; absent when none.
  virtual std::optional<PresencePolicy::CallAppRule> presenceRule() const { return std::nullopt; }
  virtual std::optional<MeetingLabelProfile> glowLabelProfile() const { return std::nullopt; }
  virtual std::shared_ptr<GlowFrameReader> makeGlowFrameReader() const { return nullptr; }
  virtual std::shared_ptr<ReelReader> makeReelReader() const { return nullptr; }
  virtual std::optional<bool> selfTileMuted(std::string_view /*description*/,
                                            const std::vector<std::string>& /*selfNames*/) const {
    return std::nullopt;
  }
  virtual std::optional<bool> menuItemMute(std::string_view /*title*/) const { return std::nullopt; }
};

}  // namespace quorvan::engine
