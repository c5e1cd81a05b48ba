// FileConnector: the skeleton that every agent connector writing the agent's own
// settings files shares. A verb reads the files afresh, plans every file's new bytes
// in memory, and commits them as one transaction; when another program rewrote a file
// between the read and the commit, the verb reads and plans again, a few times, and
// otherwise refuses. Install and remove hold the agent's change lock (a flock on
// "<id>.lock" beside the receipt) from the first read to the last write, so two
// processes of ours never change one agent's files at once, and the receipt is written
// with the files as one of the transaction's changes, marked with the commit until it
// is done, so that a process killed half way leaves a receipt the next verb settles. The helpers below are the pieces of that flow whose wording and
// order are the same for every agent: the refusals, the sentences of a finding, the
// per-file report after a commit, the receipt update, and the rule that a file the
// product created goes when removing the product's entries leaves it empty.
//
// Like every connector it holds nothing mutable; safe from any thread; verbs block on I/O
// (and for up to ten seconds on another process's lock).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "QuorvanConnectors/ConfigFile/ConfigRead.h"
#include "QuorvanConnectors/ConfigFile/JSONText.h"
#include "QuorvanConnectors/ConfigFile/Transaction.h"
#include "QuorvanConnectors/Connector.h"
#include "QuorvanConnectors/ConnectorReceipt.h"
#include "QuorvanConnectors/HookCommand.h"
#include "QuorvanFoundations/Error.h"

namespace quorvan::connectors {

inline const std::string kNothingNeeded = "nothing in this file needed changing";

// One of an agent's files as read for a verb.
struct LoadedFile {
  std::string label;                 // the path as the user knows it: observations' subject
  std::string path;                  // where it really is (links followed)
  FileRead read;                     // kind and reason; the bytes are moved out
  std::optional<std::string> bytes;  // absent: no file, or one that cannot be read

  static LoadedFile of(const std::string& label);
  bool failed() const { return read.kind == FileRead::Kind::failed; }
  // The change from the bytes read to `after`; the bytes move into it.
  FileChange changedTo(std::optional<std::string> after);
  // The finder's verdict on the bytes; a file that exists but cannot be read is unreadable.
  template <typename Find>
  BlockFinding findingBy(const Find& find) const {
    return failed() ? BlockFinding::unreadable(read.reason) : find(bytes);
  }
};

// Planning failed to produce a file's bytes: the verb refuses and nothing is written.
struct PlanFailure {
  std::string file;
  std::string reason;

  ConnectorOutcome refusal() const;
  // Runs one file's planning, turning an editor's error into a failure for that file.
  template <typename Plan>
  static auto guarding(const std::string& file, const Plan& plan) -> decltype(plan()) {
    try {
      return plan();
    } catch (const Error& e) {
      throw PlanFailure{file, e.what()};
    }
  }
};

namespace ConnectorVerb {

ConnectorOutcome refusedWith(std::vector<Observation> observations);

// Whether anything (a dangling link included) is at the path.
bool exists(const std::string& path);

// Why a verb must not touch a file: it exists and cannot be read, or its bytes do not
// read as `format` (the reason given). Adds nothing when neither holds.
void readingRefusal(const LoadedFile& f, const std::optional<std::string>& unreadable, const std::string& format,
                    std::vector<Observation>& out);
Observation couldNotRead(const LoadedFile& f);

// The scan's sentences for one block's finding; `unreadable` opens the sentence of an
// unreadable file ("this file did not read as JSON", ...).
void describe(const BlockFinding& f, const std::string& subject, const std::string& unreadable,
              const std::string& what, const std::string& command, std::vector<Observation>& out);

// Whether the bytes parse in the dialect to an empty object or array at the top.
bool emptyJSONRoot(const std::string& bytes, JSONDialect dialect, const JSONScanOptions& options = {});

// One file's removal plan: the remover's bytes and leftover sentences (noted on the
// file). When `emptied` says the result holds nothing more, the file is deleted if the
// product created it, and otherwise kept, with `remains` when the plan changed it. No
// bytes: no file, and none planned. An editor's error becomes a PlanFailure.
using Remover = std::function<std::pair<std::string, std::vector<std::string>>(const std::string&)>;
inline const std::string kEmptyRemains = "this file is now empty and remains, because Quorvan did not create it";
std::optional<std::string> plannedRemoval(const std::string& label, const std::optional<std::string>& bytes,
                                          const Remover& remover, const std::function<bool(const std::string&)>& emptied,
                                          bool createdByProduct, std::vector<Observation>& notes,
                                          const std::string& remains = kEmptyRemains);

// Whether every product hook site runs this installation's hook executable, or one
// of an installation that is gone (none: no). A moved or deleted installation's lines
// are repaired like an older build's of this one: nobody else will ever run them.
template <typename Sites>
bool everySiteRuns(const Sites& sites, const std::string& harness, const std::string& hookBinary) {
  if (sites.empty()) return false;
  for (const auto& s : sites) {
    auto exe = BundleCommand::hookExecutable(s.command, harness);
    if (!exe) exe = s.command.substr(0, s.command.find(' '));
    if (*exe != hookBinary && !BundleCommand::vanished(*exe, "quorvan-hook")) return false;
  }
  return true;
}

// The memory files among these paths that exist, in the order given.
MemoryFileReport existingFiles(const std::vector<std::string>& paths);

TimePoint modifiedTime(const struct stat& st);
// The latest change time of a folder and the items directly in it.
TimePoint folderActivity(const std::string& folder);

}  // namespace ConnectorVerb

class FileConnector : public Connector {
 public:
  // How often a verb plans again when a file changed under it before it gives up.
  static constexpr int planAttempts = 3;

  ConnectorOutcome install() const final;
  ConnectorOutcome remove() const final;

 protected:
  // `beforeRename` runs just before each file's rename (tests use it to race a writer).
  FileConnector(std::function<TimePoint()> now, std::function<void()> beforeRename);

  // One planning of a verb. `changedOnDisk` is set when a file moved under the plan;
  // `changedLabel` names it.
  struct Attempt {
    bool changedOnDisk = false;
    std::string changedLabel;
  };
  virtual ConnectorOutcome installOnce(Attempt& attempt) const = 0;
  virtual ConnectorOutcome removeOnce(Attempt& attempt) const = 0;

  // Each writes the planned changes as one transaction. Not committed, the answer ends
  // the attempt: the transaction's refusal; "nothing in this file needed changing" for
  // each file; or, when a file moved under the plan, `attempt` marked to plan again.
  // Committed: `changed` with the transaction's observations and backups, then the
  // receipt's failure if any, then one sentence per file (rewritten or deleted files
  // first, in order, then those left as they were); the verb adds its own after.

  // Sentence for a file a verb rewrote; empty: the wording every connector but one uses.
  using Done = std::function<std::string(const FileChange&)>;
  // An install's commit: once committed, `receipt()` (asked only then) is written to
  // `receiptFile` and every file gets its sentence, "the Quorvan entry was written to
  // this file" by default.
  ConnectorOutcome commitInstall(const std::vector<FileChange>& changes, const std::string& receiptFile,
                                 const std::function<ConnectorReceipt()>& receipt, Attempt& attempt,
                                 const Done& done = {}) const;
  // A removal's commit: once committed, the receipt is deleted (whatever the plan left in
  // place) and every file gets its sentence, "the Quorvan entry was removed from this
  // file" by default.
  ConnectorOutcome commitRemoval(const std::vector<FileChange>& changes, const std::string& receiptFile,
                                 Attempt& attempt, const Done& done = {}) const;

  TimePoint now() const { return now_(); }

  // The connector's receipt file; its lock file lies beside it ("<id>.lock").
  virtual const std::string& receiptPath() const = 0;

 private:
  std::string lockFile() const;
  ConnectorOutcome commit(const std::vector<FileChange>& changes, std::optional<FileChange> record,
                          Attempt& attempt) const;
  ConnectorOutcome retrying(ConnectorOutcome (FileConnector::*once)(Attempt&) const) const;

  std::function<TimePoint()> now_;
  std::function<void()> beforeRename_;
};

}  // namespace quorvan::connectors
