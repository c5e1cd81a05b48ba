#include "QuorvanMenuApp/LocalModelsPass.h"

#include <sys/stat.h>

#include <cstdio>

#include "QuorvanKit/InstallUndo.h"
#include "QuorvanKit/LocalModelsDoor.h"
#include "QuorvanKit/LocalModelsUndo.h"
#include "QuorvanKit/SetupLog.h"
#include "QuorvanLocalModels/HostAgent.h"
#include "QuorvanLocalModels/ModelLayoutMigration.h"
#include "QuorvanLocalModels/ModelMigration.h"

namespace quorvan::menu {

LocalModelsPass::LocalModelsPass(Seams seams) : shared_(std::make_shared<Shared>()) { shared_->seams = std::move(seams); }

void LocalModelsPass::Shared::say(const std::string& line) const {
  if (seams.log)
    seams.log(line);
  else
    kit::SetupLog::line(line);
}

void LocalModelsPass::launch() {
  if (launched_.exchange(true)) return;
  begin(shared_, true);
}

void LocalModelsPass::begin(const std::shared_ptr<Shared>& shared, bool first) {
  shared->seams.work->run([shared, first] {
    auto& setup = *shared->seams.setup;
    const auto& env = setup.env();
    // The pass writes into the data folder, which is the daemon's to make once it knows
    // the disk that should hold it is there: made here, on a disk not mounted yet, it
    // would stand on the empty mount point. Until it is there the pass waits.
    struct stat folder {};
    if (::stat(env.instanceRoot().c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
      if (first) shared->say("models-at-open: waiting for the data folder, which the daemon makes");
      shared->seams.main->postAfter(dataFolderLook, [shared] { begin(shared, false); });
      return;
    }
    localmodels::HostAgent::capHostIfUncapped(env);
    localmodels::HostAgent::reviveHost(env);
    const std::string file = kit::LocalModelsProgress::path(env.support);
    const auto record = kit::LocalModelsProgress::read(file);
    const bool stepsDone = kit::LocalModelsProgress::stepsDone(record);
    bool migrationDue = localmodels::ModelMigration::decide(env.agentText()) == localmodels::ModelMigration::Decision::migrate;
    if (!migrationDue)
      migrationDue = localmodels::ModelLayoutMigration::isDue(
          env.support, record ? std::optional<kit::LocalModelsProgress::Receipts>(record->installed) : std::nullopt);
    setup.setProgressSink([file](const kit::LocalModelsProgress& snapshot) { snapshot.write(file); });
    if (shared->launch.claim(stepsDone, migrationDue)) {
      shared->say(std::string("models-at-open: starting the setup pass (steps done: ") + (stepsDone ? "yes" : "no") +
          ", migration due: " + (migrationDue ? "yes" : "no") + ")");
      setup.start();
    } else {
      shared->say("models-at-open: no setup pass — every step is done and no migration is due");
    }
  });
}

void LocalModelsPass::cancel() {
  if (cancelling_.exchange(true)) return;
  shared_->seams.work->run([shared = shared_] {
    auto& setup = *shared->seams.setup;
    const auto& env = setup.env();
    // What would start or record at the next login goes before this app ends, whatever
    // the settings app, which asked, still has to do: this app ends the whole product.
    kit::InstallUndo::carryOut(env.home, env.support, [shared](const std::string& line) { shared->say(line); });
    setup.cancel();
    setup.setProgressSink({});
    const auto receipts = setup.installed();
    kit::LocalModelsUndo::Performer performer;
    performer.services = env.services.get();
    performer.deleteModel = shared->seams.deleteModel;
    performer.log = [shared](const std::string& line) { shared->say(line); };
    kit::LocalModelsUndo::perform(kit::LocalModelsUndo::planNow(receipts), performer);
    std::remove(kit::LocalModelsProgress::path(env.support).c_str());
    // Anything that came back while the pass ended goes too (the same undo, idempotent).
    kit::InstallUndo::carryOut(env.home, env.support, [shared](const std::string& line) { shared->say(line); });
    kit::LocalModelsDoor::writeReceipt(kit::LocalModelsDoor::receiptPath(env.support));
    shared->say("cancel-install: done — the progress file is gone and the receipt written; quitting");
    shared->seams.main->post([quit = shared->seams.quit] {
      if (quit) quit();
    });
  });
}

}  // namespace quorvan::menu
