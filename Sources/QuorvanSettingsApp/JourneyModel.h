// JourneyModel: the first-run window's one model. It never stores which screen the
// user reached: it reads the system (the daemon's grants, marker files in the support
// root, the store file, the local-models progress file, the connected AI apps) into a
// JourneyWorld, derives the screen, and while a screen that can change by itself shows
// it reads again every `pollInterval`. Every decision is one line of the journey log.
//
// Every outside effect is a closure of JourneyEffects, so the model runs on fixtures;
// liveJourneyEffects (JourneyLive.h) wires the real ones. Everything here runs on the
// main queue; effects that wait (a gateway read, the cancel) answer through callbacks,
// so a poll pass never blocks the window. Passes never overlap: the next pause starts
// after a pass ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "QuorvanKit/LocalModelsProgress.h"
#include "QuorvanKit/MainQueue.h"
#include "QuorvanKit/OnboardingTrigger.h"
#include "QuorvanSettingsApp/ConnectedAppsModel.h"
#include "QuorvanSettingsApp/Journey.h"
#include "QuorvanSettingsApp/LocalModelsScreen.h"

namespace quorvan::settings {

struct RecoveryWords {
  std::vector<std::string> words;
  bool operator==(const RecoveryWords&) const = default;
};
struct RecoveryFailed {
  std::string message;
  bool operator==(const RecoveryFailed&) const = default;
};
using RecoveryRead = std::variant<RecoveryWords, RecoveryFailed>;

// How a cancelled install ended, for the window's last word before the app quits.
// What became of Quorvan's recorder (the daemon) when the menu-bar app did not answer
// a cancel, which would have stopped it: this app stops it itself where it still runs.
enum class RecorderStop {
  alreadyStopped,           // it had stopped by itself (its terms receipt was gone)
  stoppedWhenAsked,         // asked over the gateway, and it stopped
  stoppedByServiceManager,  // the user's service manager stopped it
  couldNotStop,             // still running: neither way stopped it
};

struct CancelOutcome {
  bool receiptSeen = false;     // the menu-bar app stopped and undid its pass itself
  bool passEnded = true;        // no pass is running any more (stopped here when needed)
  std::vector<std::string> removed;  // what the undo removed, one sentence each
  bool writerStopped = false;   // a download still running was ended here
  std::optional<RecorderStop> recorder;  // when the menu did not answer
  bool operator==(const CancelOutcome&) const = default;
};

struct JourneyEffects {
  using Progress = kit::LocalModelsProgress;
  template <class T>
  using Answer = std::function<void(T)>;

  // Async: the daemon's grants within 5 s, or none.
  std::function<void(Answer<std::optional<GrantPair>>)> grants;
  std::function<bool()> storePresent;
  std::function<void(Answer<RecoveryRead>)> phrase;
  std::function<bool()> recoveryPassed;
  // Each mark answers none when kept, else why not (setup then does not go on).
  std::function<std::optional<std::string>()> markRecoveryPassed;
  std::function<bool()> termsAgreed;
  std::function<std::optional<std::string>()> markTermsAgreed;
  std::function<void(bool)> setAutoInstall;
  // Whether this installation updates itself (empty: it does). One that cannot is not
  // offered the automatic-update choice, and the choice stored is off.
  std::function<bool()> canUpdate;
  // Async: asks the daemon to ask for a grant; the reply is not looked at.
  std::function<void(const std::string&, std::function<void()>)> requestGrant;
  std::function<std::optional<Progress>()> localModels;
  // Runs away from the main queue (it walks the installed files).
  std::function<std::optional<std::int64_t>()> measureAppSize;
  // Async: whether the hello memory exists, within 5 s, or none.
  std::function<void(Answer<std::optional<bool>>)> hello;
  std::function<bool()> warm;
  // Async: the cross-process cancel of the local-model setup and its undo.
  std::function<void(const std::optional<Progress>&, Answer<CancelOutcome>)> cancelInstall;
  // What Cancel install takes back besides the models (the login item, the daemon's
  // service, the terms receipt and setup's marks) and what it keeps (the memory recorded
  // during setup), as its question lists them; absent: nothing more.
  std::function<std::vector<std::string>()> installRemoves;
  std::function<std::vector<std::string>()> installKeeps;
  std::function<void()> wakeWriter;
  std::function<double()> now;  // seconds since 1970
  // The apps this journey wired, as its receipt holds them; none when the receipt is
  // there but does not read.
  std::function<std::optional<std::vector<std::string>>()> loadWired;
  std::function<void(const std::vector<std::string>&)> saveWired;
  // The user went on without meeting recording on a machine with no microphone.
  std::function<bool()> microphoneWaived;
  std::function<void()> markMicrophoneWaived;
  // The user finished the setup with no AI app plugged in (kit::AgentsLater).
  std::function<void()> markAgentsLater;
  std::function<void(const std::string&)> log;
};

class JourneyModel {
 public:
  using Progress = kit::LocalModelsProgress;

  JourneyModel(std::shared_ptr<ConnectedAppsModel> connect, JourneyEffects effects, std::shared_ptr<kit::MainQueue> main,
               std::shared_ptr<kit::BlockingWork> work, std::chrono::milliseconds pollInterval = std::chrono::seconds(2));
  ~JourneyModel();
  JourneyModel(const JourneyModel&) = delete;
  JourneyModel& operator=(const JourneyModel&) = delete;

  // Published state.
  JourneyScreen screen() const { return screen_; }
  const std::optional<std::int64_t>& appBytes() const { return appBytes_; }
  bool agreedToTerms() const { return agreedToTerms_; }
  bool autoInstall() const { return autoInstall_; }
  bool canUpdate() const { return !fx_.canUpdate || fx_.canUpdate(); }
  const std::set<std::string>& asked() const { return asked_; }
  const std::optional<RecoveryRead>& lastPhrase() const { return lastPhrase_; }
  bool wroteItDown() const { return wroteItDown_; }
  const std::optional<Progress>& lastProgress() const { return lastProgress_; }
  const std::optional<bool>& lastHello() const { return lastHello_; }
  const std::optional<GrantPair>& lastGrants() const { return lastGrants_; }
  const std::optional<CancelOutcome>& cancelled() const { return cancelled_; }
  bool cancelling() const { return cancelling_; }
  bool polling() const { return polling_; }
  // Why the last step the user took could not be kept (its mark not written), said on
  // its screen until a try keeps it; none otherwise.
  const std::optional<std::string>& notKept() const { return notKept_; }
  // Setup was pressed and the daemon, starting now the terms are agreed, has not answered yet.
  bool startingAfterTerms() const { return startingAfterTerms_; }
  // How many times setup asks a daemon that gives no answer before going on without one.
  static constexpr int startAsks = 30;
  // How many times a recovery-words read that failed is asked again, 2 s apart, while
  // the recovery step shows it.
  static constexpr int phraseAsks = 30;
  const std::vector<std::string>& wiredThisRun() const { return wiredThisRun_; }
  ConnectedAppsModel& connect() const { return *connect_; }
  void onChange(std::function<void()> changed) { changed_ = std::move(changed); }

  void setAgreedToTerms(bool on);
  void setAutoInstall(bool on);
  void setWroteItDown(bool on);

  // Picks the first screen and starts the poll; `then` after the first derivation.
  void start(std::function<void()> then = {});
  void stop();

  void beginSetup(std::function<void()> then = {});
  void askScreenRecording() { ask(std::string(kit::OnboardingTrigger::screenRecordingKind)); }
  void askAccessibility() { ask(std::string(kit::OnboardingTrigger::accessibilityKind)); }
  void askMicrophone() { ask(std::string(kit::OnboardingTrigger::microphoneKind)); }
  void ask(const std::string& kind, std::function<void()> then = {});
  void nextFromPermission(std::function<void()> then = {});
  // On a machine without a microphone: go on without meeting recording.
  void skipMicrophone(std::function<void()> then = {});
  static bool recoveryNextEnabled(const std::optional<RecoveryRead>& read, bool wroteItDown);
  void continueFromRecoveryKey();
  void continueToLocalModels();
  void continueToSayHello();
  bool canFinish() const { return lastHello_ == true; }
  // On the last step with no AI app plugged in: the setup ends without a hello, and
  // asks for none again; false (and nothing marked) anywhere else, or once an app is in.
  bool finishesWithoutAI() const;
  bool finishWithoutAI();
  static bool needsHello(JourneyScreen on, bool deriving, const std::optional<GrantPair>& grants, bool aiWired,
                         bool storePresent);

  bool aiWired() const;
  void setWired(const std::string& id, bool on, std::function<void()> then = {});
  void selectAll(std::function<void()> then = {});
  void unselectAll(std::function<void()> then = {});
  static std::vector<std::string> toUnwire(const std::vector<std::string>& wiredThisRun,
                                           const std::vector<std::string>& connected);

  bool writerAlive() const { return lastProgress_ && lastProgress_->writerAlive(); }
  std::optional<LocalModelsScreen::Estimate> estimate() const;
  std::vector<std::string> cancelDeletes() const;
  std::vector<std::string> cancelKeeps() const;
  std::vector<std::string> cancelCaveats() const;
  void cancelInstall(std::function<void()> then = {});

  // Whether the microphone counts as missing only because this machine has none to
  // grant (not refused): the face then offers to go on without it.
  bool microphoneUnavailable() const;

 private:
  void world(bool deriving, std::function<void(JourneyWorld)> then);
  void syncPoll();
  void schedulePass(std::uint64_t generation);
  void pass(std::uint64_t generation);
  void moveTo(JourneyScreen next, std::function<void()> then);
  void afterTheTerms(int asksLeft, std::function<void()> then);
  void readPhrase(std::function<void()> then);
  void phraseAgain(std::uint64_t generation, int asksLeft);
  void wakeTheWriterIfNeeded();
  void log(const std::string& line) const;
  void changed();
  Progress::Receipts receipts() const;

  std::shared_ptr<ConnectedAppsModel> connect_;
  JourneyEffects fx_;
  std::shared_ptr<kit::MainQueue> main_;
  std::shared_ptr<kit::BlockingWork> work_;
  std::chrono::milliseconds pollInterval_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);

  JourneyScreen screen_ = JourneyScreen::welcome;
  std::optional<std::int64_t> appBytes_;
  bool agreedToTerms_ = false;
  bool autoInstall_ = true;
  std::set<std::string> asked_;
  std::optional<RecoveryRead> lastPhrase_;
  bool wroteItDown_ = false;
  std::optional<Progress> lastProgress_;
  std::optional<bool> lastHello_;
  std::optional<GrantPair> lastGrants_;
  std::optional<CancelOutcome> cancelled_;
  bool cancelling_ = false;
  bool polling_ = false;
  std::optional<std::string> notKept_;
  bool startingAfterTerms_ = false;
  std::uint64_t pollGeneration_ = 0;
  std::uint64_t phraseGeneration_ = 0;
  bool wokeWriter_ = false;
  std::vector<std::string> wiredThisRun_;
  bool wiredUnknown_ = false;  // the receipt did not read: a cancel unplugs every app holding Quorvan's entry
  std::function<void()> changed_;
};

}  // namespace quorvan::settings
