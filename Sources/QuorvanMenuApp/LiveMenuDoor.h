// LiveMenuDoor: the menu's door over the client kit's gateway client. The health
// question and its fault are read under one lock, so the fault belongs to that very
// exchange even when another call runs beside it. The liveness pulse has a client of
// its own with a short first-attempt bound, so that a hung daemon costs it seconds and
// never holds the lock the menu's other questions wait on. Diagnostic lines go through
// the kit's relay (one at a time, in order); journal lines to standard error, which the
// session's service manager files in the journal.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "QuorvanKit/DiagnosticRelay.h"
#include "QuorvanKit/RestartWait.h"
#include "QuorvanKit/StopRecord.h"
#include "QuorvanKit/XPCClient.h"
#include "QuorvanMenuApp/MenuDoor.h"

namespace quorvan::menu {

class LiveMenuDoor final : public MenuDoor {
 public:
  // How long one pulse waits on a daemon that stays connected and says nothing.
  static constexpr std::chrono::milliseconds pulseLimit{2000};

  // `supportParent` is the user's data folder ($XDG_DATA_HOME), the parent of the
  // product folder that holds the store and the receipts; every path below is built
  // from it through the client kit's helpers. `pulseClient` answers pulse(); none: a
  // client of its own for the same service, bounded by pulseLimit.
  // `restartWaitPath` is the direct supervisor's restart-wait file (kit::RestartWait),
  // read when the daemon does not answer; by default the one beside the gateway's
  // socket. `managerRestart`, when there is no such wait and the daemon is gone (not
  // hung), asks the user's service manager whether it waits to restart the daemon and
  // answers the sentence that says so; none: it is not asked.
  using ManagerRestart = std::function<std::optional<std::string>()>;
  LiveMenuDoor(std::shared_ptr<kit::XPCClient> client, std::string supportParent,
               std::shared_ptr<kit::XPCClient> pulseClient = nullptr,
               std::string restartWaitPath = kit::RestartWait::defaultPath(), ManagerRestart managerRestart = {},
               std::string supervisor = kit::RestartWait::supervisorOfThisInstallation());

  HealthReading health() override;
  HealthReading pulse() override;
  std::optional<std::string> daemonBuild() override;
  std::optional<bool> journeyWarranted() override;
  std::optional<bool> termsAgreed() override;
  wire::GatewayResponse frontState() override;
  std::optional<std::string> postponedSentence() override;
  std::optional<std::string> postponedReport() override;
  std::optional<kit::LocalModelsProgress> modelsProgress() override;
  wire::GatewayResponse control(const wire::ControlRequest& request) override;
  void note(const std::string& line) override;
  void log(const std::string& line) override;
  void subscribe(std::function<void(wire::FrontRecording)> onFront) override;
  void ensureSubscribed() override;

  // Whether the journey should open, from what the daemon answers `ask` (a seam for
  // tests) and the receipts the journey writes under `supportParent`; none while the
  // daemon's record at `startFailurePath` says it waits for its data folder.
  static std::optional<bool> journeyWarranted(const std::function<wire::GatewayResponse(const wire::GatewayRequest&)>& ask,
                                              const std::string& supportParent,
                                              const std::string& startFailurePath = kit::StartFailure::defaultPath(),
                                              const std::string& deviceRecord = defaultDeviceRecord());
  // A daemon that runs waits for its data folder, by its record (kit::StartFailure).
  static bool waitsForTheDataFolder(const std::string& startFailurePath);
  // The data folder under `supportParent` was served before (the daemon's device record
  // is there) and is missing now: its disk is not mounted yet, whatever the daemon says.
  static bool dataFolderAway(const std::string& supportParent, const std::string& deviceRecord);
  static std::string defaultDeviceRecord() noexcept;

 private:
  std::shared_ptr<kit::XPCClient> client_;
  std::shared_ptr<kit::XPCClient> pulseClient_;
  std::string supportParent_;
  std::string productFolder_;  // supportRoot(supportParent_): the store folder
  std::string restartWaitPath_;
  std::string stopRecordPath_;    // kit::StopRecord, beside the wait
  std::string startFailurePath_;  // kit::StartFailure, beside it too
  std::string deviceRecord_ = defaultDeviceRecord();
  ManagerRestart managerRestart_;
  std::string supervisor_;  // the program, or the path, a restart wait's writer must run
  HealthReading withRestartWait(HealthReading reading) const;
  std::mutex exchange_;        // one exchange at a time, so lastDoorFault is that exchange's
  std::mutex pulseExchange_;   // the same for the pulse's own client
  kit::DiagnosticRelay relay_;
};

}  // namespace quorvan::menu
