// LocalModelsPass: the menu-bar app's part in the local models setup. At launch, once the
// daemon has made the data folder (it waits for it, and makes nothing there before), it
// caps an old model-host unit that lacks the prompt-cache setting, reads the progress
// file and the host's unit to learn whether a store or folder migration is due, and,
// when the once-per-launch claim allows it, points the setup's snapshots at the
// progress file and starts the pass. When the onboarding journey asks to cancel, it
// first takes back what would start or record at the next login (kit::InstallUndo, as
// the settings app does too), then awaits the pass's end, undoes what the receipts say
// the pass installed, deletes the progress file, writes the cancel receipt and ends the
// app.
//
// Both run on BlockingWork (they wait on the pass and on the host); the end of the app
// is posted to the MainQueue. A second cancel while one runs does nothing.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "QuorvanKit/MainQueue.h"
#include "QuorvanLocalModels/LocalModelSetup.h"

namespace quorvan::menu {

class LocalModelsPass {
 public:
  struct Seams {
    std::shared_ptr<kit::MainQueue> main;
    std::shared_ptr<kit::BlockingWork> work;
    std::shared_ptr<localmodels::LocalModelSetup> setup;
    // Ends the app once the cancel is done; main queue.
    std::function<void()> quit;
    // One line for the setup log (SetupLog by default).
    std::function<void(const std::string&)> log;
    // Asks the model host to delete a model: its HTTP status, none when none answered.
    std::function<std::optional<int>(const std::string&)> deleteModel;
  };

  explicit LocalModelsPass(Seams seams);

  // The launch decision and the start; only the first call does anything.
  void launch();
  // The journey's cancel.
  void cancel();
  bool started() const { return shared_->launch.hasStarted(); }
  // How often the launch looks for the data folder while the daemon has not made it.
  static constexpr std::chrono::milliseconds dataFolderLook{5000};

 private:
  // What the background jobs use: they may outlive this object until the work joins.
  struct Shared {
    Seams seams;
    localmodels::LocalModelLaunch launch;
    void say(const std::string& line) const;
  };
  static void begin(const std::shared_ptr<Shared>& shared, bool first);
  std::shared_ptr<Shared> shared_;
  std::atomic<bool> launched_{false};
  std::atomic<bool> cancelling_{false};
};

}  // namespace quorvan::menu
