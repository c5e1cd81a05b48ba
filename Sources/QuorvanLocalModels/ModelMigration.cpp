#include "QuorvanLocalModels/ModelMigration.h"

#include "QuorvanKit/LocalModelsUndo.h"
#include "QuorvanLocalModels/HostAgent.h"
#include "QuorvanLocalModels/ModelStore.h"
#include "QuorvanWire/LocalModel.h"

namespace quorvan::localmodels {

ModelMigration::Decision ModelMigration::decide(const std::optional<std::string>& plistText) {
  if (!plistText) return Decision::fresh;
  return HostAgent::lacksModelsDir(plistText) ? Decision::migrate : Decision::nothing;
}

bool ModelMigration::mayDeleteOldModel(const std::optional<Receipts>& receipts) {
  if (!receipts) return false;
  if (receipts->oldModelWasOurs) return *receipts->oldModelWasOurs;
  return kit::LocalModelsUndo::weInstalled(oldModel, *receipts);
}

ModelMigration::Outcome ModelMigration::putBack() {
  seams_.log("model-migration: the host did not answer on our folder — putting it back");
  try {
    seams_.writePlist(std::nullopt);
  } catch (const std::exception&) {
  }
  try {
    seams_.reload();
  } catch (const std::exception&) {
  }
  return {Outcome::Kind::rolledBack, 0};
}

ModelMigration::Outcome ModelMigration::run() {
  const auto plist = seams_.plistText();
  if (!plist || !HostAgent::lacksModelsDir(plist)) return {};
  const std::string title(wire::LocalModel::titleModel);
  const std::string old(oldModel);
  const auto names = seams_.tags().value_or(std::vector<std::string>{});
  bool oldPresent = false;
  for (const auto& n : names)
    if (n == old || n.rfind(old + ":", 0) == 0) oldPresent = true;
  seams_.log("model-migration: updating the naming model — pulling " + title);
  if (!seams_.pull(title)) {
    seams_.log("model-migration: the pull did not finish — nothing moved, " + old + " is still naming");
    return {Outcome::Kind::pullFailed, 0};
  }
  if (!seams_.ping(title)) {
    seams_.log("model-migration: the new model did not answer — nothing moved, retrying at the next open");
    return {Outcome::Kind::pingFailed, 0};
  }
  const std::string host = seams_.hostFolder();
  const std::string ours = seams_.ourModelsDir();
  try {
    ModelStore::moveModel(title, host, ours);
  } catch (const std::exception& e) {
    seams_.log(std::string("model-migration: the move failed (") + e.what() + ") — the host is unmoved and still naming");
    return {Outcome::Kind::moveFailed, 0};
  }
  const auto oldPid = seams_.readPid();
  try {
    seams_.writePlist(ours);
    seams_.reload();
  } catch (const std::exception& e) {
    seams_.log(std::string("model-migration: the reload failed (") + e.what() + ")");
    return putBack();
  }
  bool back = false, refused = false;
  for (int attempt = 0; attempt < newHostPolls && !back; ++attempt) {
    const auto pid = seams_.readPid();
    if (pid && (!oldPid || *pid != *oldPid)) {
      auto tags = seams_.tags();
      if (tags && wire::LocalModel::ready(*tags)) {
        back = true;
        break;
      }
      if (!seams_.tags()) refused = true;
    }
    if (attempt == 0) seams_.log("model-migration: waiting for the host to come back on our folder");
    seams_.pause(newHostPause);
  }
  if (!back) {
    seams_.log(std::string("model-migration: no host came back on our folder within 30s") +
               (refused ? " (the port refused on the way, so it did restart)" : ""));
    return putBack();
  }
  if (!seams_.ping(title)) return putBack();
  std::int64_t freed = 0;
  if (oldPresent && mayDeleteOldModel(seams_.receipts())) {
    try {
      freed = ModelStore::deleteModel(old, host);
    } catch (const std::exception&) {
      freed = 0;
    }
  }
  const std::string label = freed >= 1 ? ByteCount::label(freed) : "no";
  seams_.log("model-migration: now naming with " + title + "; " + label + " disk given back");
  return {Outcome::Kind::migrated, freed};
}

}  // namespace quorvan::localmodels
