// LocalModelsUndo: what the local-model setup installed, as an ordered plan of undo
// steps built from its install receipts, the sentences the journey shows before a
// cancel, and the sequential performance of the plan. Everything that was there before
// the setup stays. On Linux the model host's agent is a systemd user unit, taken out
// through the ServiceManager seam; the model host is asked over HTTP through a seam.
// Pure apart from partialBlobs (reads a folder) and perform; any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "QuorvanKit/LocalModelsProgress.h"
#include "QuorvanKit/ServiceManager.h"

namespace quorvan::kit::LocalModelsUndo {

struct DeleteModel {
  std::string name;
  bool operator==(const DeleteModel&) const = default;
};
struct BootoutAgent {
  std::string plist;  // the unit file
  std::string label;
  bool operator==(const BootoutAgent&) const = default;
};
struct RemoveDirectory {
  std::string path;
  bool operator==(const RemoveDirectory&) const = default;
};
struct RemoveFile {
  std::string path;
  bool operator==(const RemoveFile&) const = default;
};
struct RemoveModelFolder {
  std::string path;
  bool operator==(const RemoveModelFolder&) const = default;
};
using Step = std::variant<DeleteModel, BootoutAgent, RemoveDirectory, RemoveFile, RemoveModelFolder>;
using Receipts = LocalModelsProgress::Receipts;

bool weInstalled(const std::string& name, const Receipts& receipts);
std::vector<Step> plan(const Receipts& receipts, const std::vector<std::string>& blobsAfterStart);
std::vector<std::string> partialBlobs(const Receipts& receipts);
std::vector<Step> planNow(const Receipts& receipts);
// The steps whose thing is on disk now: a folder or file the setup never made (its
// receipt names where it would go) is neither listed as removed nor said to be. The
// model to delete and the host's unit, known only to their own managers, stay.
std::vector<Step> onDisk(const std::vector<Step>& steps);
bool isPartialBlobAfterStart(const std::string& name, double modified, std::optional<double> since);
std::vector<std::string> describe(const std::vector<Step>& steps);
std::vector<std::string> keeps(const Receipts& receipts);
std::vector<std::string> caveats(const Receipts& receipts);
bool leavesNothingBehind(const std::optional<Receipts>& receipts);

struct Performer {
  ServiceManager* services = nullptr;  // takes the agent's unit out; none: only the file goes
  // Asks the model host to delete a model: its HTTP status, or none when no host answered.
  std::function<std::optional<int>(const std::string& name)> deleteModel;
  // Each line for the setup log (SetupLog::line by default).
  std::function<void(const std::string&)> log;
};
// Runs the steps in order; no failure stops it, each is logged. Answers the steps that
// were carried out: a removal that failed, or a model no host deleted, is left out.
std::vector<Step> perform(const std::vector<Step>& steps, const Performer& performer);

}  // namespace quorvan::kit::LocalModelsUndo
