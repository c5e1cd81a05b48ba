// The boot sequence: run once on the main thread before the main loop, over seams for
// everything outside it (signals, support folder, instance lock, key, store, grants,
// runner, gateway, door, journal), and returns how the boot ended. Boot never deletes,
// wipes or re-keys anything of the store; when the store cannot be used it still brings
// up a storeless gateway whose health answer carries the reason.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "QuorvanDaemon/CleanStop.h"
#include "QuorvanDaemon/Lifecycle.h"
#include "QuorvanDaemon/Liveness.h"
#include "QuorvanDaemon/StoreDoor.h"
#include "QuorvanDaemon/StoreKey.h"
#include "QuorvanDaemon/TermsHold.h"
#include "QuorvanEngine/Privacy/FrontVerdict.h"
#include "QuorvanGrants/Grants.h"
#include "QuorvanWire/RestartNotice.h"
#include "QuorvanWire/StoreMessage.h"

namespace quorvan::engine {
class MeetingPlatform;
class MeetingPlatformRegistry;
}  // namespace quorvan::engine
namespace quorvan::wire {
class Gateway;
}

namespace quorvan::daemon {

struct BootOutcome {
  struct Serving {
    bool fresh;
    bool operator==(const Serving&) const = default;
  };
  struct Gated {
    std::string reason;
    bool operator==(const Gated&) const = default;
  };
  struct HardStop {
    std::string reason;
    bool operator==(const HardStop&) const = default;
  };
  struct LockedKey {
    std::string reason;
    bool operator==(const LockedKey&) const = default;
  };
  struct BootFailed {
    ExitDisposition disposition;
    bool operator==(const BootFailed&) const = default;
  };
  struct NotThisInstance {
    bool operator==(const NotThisInstance&) const = default;
  };
  std::variant<Serving, Gated, HardStop, LockedKey, BootFailed, NotThisInstance> value;
  bool operator==(const BootOutcome&) const = default;
};

// ---- the seams ----
class SignalTrap {
 public:
  virtual ~SignalTrap() = default;
  virtual void install(std::function<void()> onStop) = 0;
};
class SupportDir {
 public:
  virtual ~SupportDir() = default;
  virtual void ensure() = 0;  // throws when the folder cannot be prepared
};
class InstanceLock {
 public:
  virtual ~InstanceLock() = default;
  virtual bool acquire() = 0;
  // Why the last acquire could not open the lock file (an errno); 0 when it was another
  // instance holding the lock.
  virtual int openError() { return 0; }
};
class BootSweepGuard {
 public:
  virtual ~BootSweepGuard() = default;
  virtual bool acquire() = 0;
  virtual void release() = 0;
};
// The live capture runner, as the boot and the gateway see it.
class BootRunner {
 public:
  virtual ~BootRunner() = default;
  virtual void startBeat() = 0;
  // The store's own upkeep without the beat (distillation and the housekeeping chores),
  // for a boot whose capture waits for a grant; `startBeat` later keeps it going.
  virtual void startHousekeeping() {}
  virtual void stop() = 0;
  virtual std::optional<double> lastWriteAt() = 0;
  virtual std::optional<std::string> distilStall() { return std::nullopt; }
  // What capture keeps of the window in front, and whether a meeting is being recorded.
  virtual engine::FrontVerdict frontVerdict() { return engine::FrontVerdict::none; }
  virtual bool meetingLive() { return false; }
  // Runs speaker naming again for a meeting; none until the runner can name speakers.
  virtual std::optional<std::function<void(const std::string&)>> nameAgainSeam() { return std::nullopt; }
};
// Claims the gateway's service name so clients can reach it.
class BootDoor {
 public:
  virtual ~BootDoor() = default;
  virtual void claim(std::shared_ptr<wire::Gateway> gateway) = 0;  // throws
};

using HealthAnswer = std::function<Health()>;

struct Boot {
  SignalTrap& signals;
  SupportDir& support;
  InstanceLock& lock;
  KeySource& key;
  std::function<StorePresence()> storePresence;
  std::function<StoreDisposition(const std::optional<std::string>&)> openStore;
  std::function<std::optional<std::string>(const std::optional<std::string>&)> unreadableSidecars;
  grants::GrantGate grants;
  // The capture-runner and gateway assemblies; both may throw.
  std::function<std::shared_ptr<BootRunner>(const StoreHandle&)> makeRunner;
  std::function<void(const StoreHandle&)> seedFreshStore;
  std::function<std::shared_ptr<wire::Gateway>(const StoreHandle&, HealthAnswer)> makeGateway;
  BootDoor& door;
  GiveUpJournal& journal;
  GiveUpPolicy policy;
  std::function<double()> now;
  engine::MeetingPlatformRegistry& platforms;
  std::vector<std::shared_ptr<const engine::MeetingPlatform>> meetingPlatforms;
  std::function<bool()> isPaused;
  std::function<std::optional<double>()> pausedUntil;
  std::function<void()> onStop;
  std::optional<std::chrono::steady_clock::time_point> launched;
  // Waits between attempts to open the store while the disk is full; empty: sleeps.
  std::function<void(std::chrono::milliseconds)> pauseFor;
  // The record of the daemon's last clean stop (CleanStop); empty or none: nothing to
  // compare the opened store with.
  std::function<std::optional<CleanStop::Record>()> heldAtCleanStop;
  // Whether the user has agreed to the terms (their receipt exists), read on every ask:
  // until then nothing is captured, unless the store holds moments captured by a build
  // from before the agreement was asked for (it carries no termsAskedKey): that
  // installation records as it did. A store this build made, or opened while the
  // receipt was there, is marked, so a receipt deleted after agreeing gates again.
  // Empty: nothing to wait for (and no store is marked).
  std::function<bool()> termsAgreed;
  // What the supervisor restarted this daemon after (its environment says so after a
  // pause between restarts): the health tells it for the notice's time from the boot.
  std::optional<wire::RestartNotice> restartedAfter = {};
  // Whether the disk that holds the store has no room left, asked on each health
  // question; empty: never full.
  std::function<bool()> diskFull = {};
  // Whether the store met a disk I/O error no write has got past since, asked on each
  // health question; empty: never.
  std::function<bool()> diskIoError = {};
  // Set when the daemon before this one ended because its data folder was removed or
  // replaced under it: the health says so for dataFolderReplacedShownFor from the boot.
  std::optional<std::string> dataFolderReplaced = {};
  static constexpr std::chrono::seconds dataFolderReplacedShownFor{3600};
  // Why capture keeps nothing though the user did not pause it (the rules cannot be
  // read), asked on each health question; empty or none: not held.
  std::function<std::optional<std::string>()> captureHeld = {};
  // Capture's hold on a terms receipt taken away while the daemon runs: the boot says
  // whether the store asks for the terms, and the health says setup is unfinished while
  // it holds. Empty: none (only the boot's own gate waits for the terms).
  std::shared_ptr<TermsHold> termsHold = {};

  // The waits between those attempts: doubling from the first to the longest.
  static constexpr std::chrono::milliseconds diskFullFirstWait{1000};
  static constexpr std::chrono::milliseconds diskFullLongestWait{30000};
  // A keyring not there yet (no session bus at login, no Secret Service yet) or locked
  // passes by itself: the boot waits for it with growing pauses, for up to this long in
  // all; then it exits to be restarted, and wait on, without counting a failure.
  static constexpr std::chrono::milliseconds passingWaitLimit{600000};
  // The longest pause between two looks while the boot waits for the keyring or for the
  // data folder's disk: looking is cheap, and the user who unlocks the keyring or mounts
  // the disk expects Quorvan at once.
  static constexpr std::chrono::milliseconds passingLongestWait{5000};
  // What the log, the health (so the menu) and agents' empty answers say while the
  // login keyring holding the store key is locked.
  static constexpr std::string_view keyringLockedWait = wire::StoreMessage::keyringLockedWait;
  // What health says while the store key's keyring item cannot be read as a key (its
  // length is `bytes`, not 16): the stop, and that the recovery phrase is its way out.
  static std::string keyItemUnreadable(std::int64_t bytes);

  // Why the boot failed, for the log line and the record the windows read; empty until
  // a boot fails. `passing`: a cause that goes by itself, never counted toward giving up.
  struct Failure {
    std::string cause;
    bool passing = false;
    bool operator==(const Failure&) const = default;
  };
  Failure failure;

  static constexpr std::string_view truthLostKey = "store.truth_file_lost";
  // Set in a store captured into by a build that asks for the terms first.
  static constexpr std::string_view termsAskedKey = "capture.terms_asked";
  static constexpr std::uint64_t openFileCeiling = 10240;

  BootOutcome run();

  // The runner built by a store-backed boot, kept for the entry's stop action.
  std::shared_ptr<BootRunner> runner;

  // The line said at each look again while the boot waits for `what` (the login keyring,
  // the data folder's disk) and finds it still not there: which look, how long it has
  // waited and the pause before the next. It names nothing of the user's.
  static std::string waitLookedAgain(std::string_view what, int look, std::chrono::milliseconds waited,
                                     std::chrono::milliseconds next);

  static std::uint64_t targetSoftLimit(std::uint64_t soft, std::uint64_t hard);
  static std::optional<std::pair<std::uint64_t, std::uint64_t>> raiseOpenFileLimit();

 private:
  BootOutcome failed(std::string cause);
  BootOutcome passingFailure(std::string cause);
  // The passphrase, waiting out a keyring that is not there yet; throws what the
  // keyring threw once the wait is over or the cause is another.
  std::optional<std::string> passphraseWaitingForTheKeyring(const StorePresence& presence);
  void pause(std::chrono::milliseconds wait);
  std::string stayUpReporting(std::string reason);
};

// What the entry does after the boot.
struct MainAction {
  std::optional<std::int32_t> exitStatus;  // absent: stay up in the main loop
  bool operator==(const MainAction&) const = default;
};
MainAction mainAction(const BootOutcome& outcome);

}  // namespace quorvan::daemon

namespace quorvan::daemon {
// The meeting platforms this build ships. The live meeting layer supplies them; while it
// is not part of the build the list is empty, and the boot refuses to serve.
std::vector<std::shared_ptr<const engine::MeetingPlatform>> shippedMeetingPlatforms();
}  // namespace quorvan::daemon
