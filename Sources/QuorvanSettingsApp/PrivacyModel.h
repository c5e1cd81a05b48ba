// PrivacyModel: the General pane's state, a mirror of what the daemon owns: the
// diagnostic trace switch, the names the user goes by in meeting apps, whether
// everyday and meeting screenshots are kept (switching either off deletes them, after
// the pane asks), their statistics and the disk use. It keeps nothing of its own
// beyond the daemon's last answers, the refusals of failed changes and the two
// confirmation flags; the switches always show the daemon's state, read back after
// every change, never the user's wish.
//
// Everything runs on the main queue; each request is bounded (SettingsDoor). While a
// deletion runs, or while the confirmation waits for figures, the frame statistics are
// polled every `pollEvery` as long as the pane is on screen.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "QuorvanSettingsApp/HoldsShown.h"
#include "QuorvanSettingsApp/SettingsDoor.h"

namespace quorvan::settings {

// Where a pane stands with its first read: under way, filled, or the daemon could not
// be read (its failure text, shown as the pane's error).
enum class PaneLoad { loading, populated, error };

struct PrivacyState {
  PaneLoad load = PaneLoad::loading;
  std::string loadError;
  bool diagnosticLogging = false;
  std::optional<std::string> diagnosticLoggingRefusal;
  std::string selfNames;
  std::optional<std::string> selfNamesRefusal;
  bool frameKeep = false;
  std::optional<std::string> frameKeepRefusal;
  std::optional<wire::FrameStats> frameStats;
  bool confirmingFrameKeepOff = false;
  bool reelKeep = true;
  std::optional<std::string> reelKeepRefusal;
  std::optional<wire::ReelStats> reelStats;
  bool confirmingReelKeepOff = false;
  std::optional<wire::DiskUsed> diskUsed;
  // The user's pause and today's agent lines kept out, as health says them.
  HoldsShown holds;
  bool operator==(const PrivacyState&) const = default;
};

class PrivacyModel {
 public:
  using Then = std::function<void()>;
  PrivacyModel(SettingsSeams seams, std::chrono::milliseconds pollEvery);
  ~PrivacyModel();
  PrivacyModel(const PrivacyModel&) = delete;
  PrivacyModel& operator=(const PrivacyModel&) = delete;

  const PrivacyState& state() const { return state_; }
  void onChange(std::function<void()> changed) { changed_ = std::move(changed); }
  bool polling() const { return pollArmed_; }

  void load(Then then = {});
  void paneOpened(Then then = {});
  void stopPolling();
  void toggleDiagnosticLogging(bool on, Then then = {});
  void saveSelfNames(const std::string& text, Then then = {});
  void toggleFrameKeep(bool on, Then then = {});
  void confirmFrameKeepOff(Then then = {});
  void cancelFrameKeepOff();
  void toggleReelKeep(bool on, Then then = {});
  void confirmReelKeepOff(Then then = {});
  void cancelReelKeepOff();

  // The sentence a names save shows when the daemon is older than the request.
  static constexpr std::string_view olderDaemonNames =
      "This computer is still running an older Quorvan daemon, which cannot save your names yet. Quitting and reopening "
      "Quorvan picks up the new one.";

 private:
  void ask(const wire::GatewayRequest& request, SettingsDoor::Done done);
  void changed();
  void loadFrameKeep(Then then);
  void loadHolds(Then then);
  void refreshFrameStats(std::function<void(std::optional<wire::FrameStats>)> then);
  void refreshDiskUsed(Then then);
  void writeFrameKeep(bool on, Then then);
  void writeReelKeep(bool on, Then then);
  void startPollingIfNeeded();
  void pollTick(std::uint64_t generation);
  bool pollNeeded() const;
  void note(std::string_view verb, const std::optional<std::string>& refusal);
  static void finish(const Then& then) {
    if (then) then();
  }

  SettingsDoor door_;
  std::chrono::milliseconds pollEvery_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
  PrivacyState state_;
  std::function<void()> changed_;
  bool pollArmed_ = false;
  std::uint64_t pollGeneration_ = 0;
};

}  // namespace quorvan::settings
