// UpdateHost: the menu app's owner of self-updating. At launch it first runs the
// store migration of the running build (the migration dance, on a worker), settles the
// postponement ledger and tells the daemon's log; then, when the build's install.json
// names a feed and its key, it makes the updater and checks once a day on its own
// clock (every minute on the test lane), standing down while an answer, a download or
// a held install is pending. A build without a feed never updates itself.
//
// The install swaps the install root's `current` link and then restarts through it:
// the daemon's service (whose program is named through `current`) and a new menu app.
//
// Lives on its MainQueue; blocking work runs on BlockingWork.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "QuorvanKit/MainQueue.h"
#include "QuorvanUpdate/MigrationDance.h"
#include "QuorvanUpdate/SelfUpdater.h"
#include "QuorvanUpdate/UpdateLogRelay.h"
#include "QuorvanWire/QuorvanClient.h"

namespace quorvan::menu {

namespace DailyClock {
// Seconds to the first tick: at once without an earlier check, else what is left of
// the period since it (a check dated in the future counts as just made).
std::chrono::seconds firstDelay(std::optional<std::int64_t> lastCheck, std::int64_t now, std::chrono::seconds every);
}  // namespace DailyClock

class UpdateHost {
 public:
  struct Seams {
    std::shared_ptr<kit::MainQueue> main;
    std::shared_ptr<kit::BlockingWork> work;
    std::shared_ptr<wire::QuorvanClient> client;
    std::string buildRoot;  // the running build's folder
    std::string base;       // the install root holding `current`; empty when not updatable
    std::string productFolder;  // the store's folder: supportRoot(supportParent)
    std::string socketPath;
    std::optional<update::UpdateSource> source;
    std::string build, version;
    std::function<bool()> stopService, startService;
    std::function<void(const std::string& build)> restartAfterUpdate;
    std::function<bool()> optedIn;
    bool testLane = false;
    // The time of the last feed check (seconds since 1970), and recording one.
    std::function<std::optional<std::int64_t>()> lastCheck;
    std::function<void(std::int64_t)> checked;
    std::function<void(const update::UpdateMenuLine::AnyEvent&)> row;
    std::function<void(const std::string&)> system;  // the system log
    // The menu's words when a migration found this computer's clock behind the store
    // (on the main queue, after the migration that found it).
    std::function<void(const std::string&)> clockBehind;
  };

  explicit UpdateHost(Seams seams);
  ~UpdateHost();
  UpdateHost(const UpdateHost&) = delete;
  UpdateHost& operator=(const UpdateHost&) = delete;

  void start();
  // The menu's check; the answer's sentence goes to the user.
  void check(std::function<void(const update::UpdateMenuAnswer&)> answer);
  // The user took the update a check offered.
  void accept();
  bool installNow();
  // The menu's migrate-now; the sentence for the user, or none when one is running.
  void migrateNow(std::function<void(const std::string&)> sentence);
  bool migrating() const { return migrating_; }
  bool migrationOwed() const { return migrationOwed_; }
  bool updating() const { return static_cast<bool>(updater_); }
  // The build the last update kept for one rollback; none when this build is not
  // updatable or nothing was kept.
  std::optional<std::string> previousBuild() const;
  // Back to that build: `current` names it again, and its daemon and menu app take over.
  // Logged and left as it is when the rollback is refused.
  void usePrevious();

 private:
  void migrate(bool atLaunch, std::function<void(const std::string&)> then);
  void buildUpdater();
  void armDailyClock();
  void tick(std::uint64_t run);

  Seams seams_;
  std::shared_ptr<UpdateHost*> self_;
  std::shared_ptr<update::UpdateLogRelay> relay_;
  std::shared_ptr<update::MigrationHold> hold_;
  std::shared_ptr<update::UpdateInstallGate> gate_;
  std::unique_ptr<update::SelfUpdater> updater_;
  std::function<void(const update::UpdateMenuAnswer&)> pendingAnswer_;
  std::uint64_t clockRun_ = 0;
  bool migrating_ = false;
  bool migrationOwed_ = false;
  // A launch migration postponed for a passing cause (the key locked, the daemon not
  // answering yet) is run again by itself, with pauses doubling from the first to the
  // longest, for up to a day; Migrate now still runs it at once.
  void retryLater();
  std::chrono::seconds retryPause_{0};
  std::chrono::seconds retriedFor_{0};
  static constexpr std::chrono::seconds retryFirstPause{15};
  static constexpr std::chrono::seconds retryLongestPause{300};
  static constexpr std::chrono::seconds retryLimit{86400};
  bool installWhenMigrated_ = false;
};

}  // namespace quorvan::menu
