// Transaction: writing every file of one connector change as one. A connector reads
// the agent's files, plans their new bytes in memory and hands them over as FileChange
// values; the transaction refuses up front when a file cannot be written, checks that
// each file is still exactly what the plan was made from, makes a verified backup of
// every existing file, then writes the files one after the other (each atomically),
// and on any failure puts back every file it touched, so the files end either all
// changed or as they were.
//
// Another program (the agent itself, or a second process of ours) may write a file
// between the connector's read and the commit. Each file is compared with its planned
// `before` up front and again right before its rename; a difference answers
// `changedOnDisk` with nothing of the other program's edit lost, and the connector
// plans again from fresh reads. Synchronous; the transaction takes no lock itself (the
// connectors hold one per agent around their verbs).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanConnectors/Connector.h"

namespace quorvan::connectors {

struct FileChange {
  std::string path;   // as resolved by ConfigPath::canonical
  std::string label;  // the path as the user knows it: the subject of observations
  std::optional<std::string> before;  // absent: the file did not exist
  std::optional<std::string> after;   // absent: delete the file
  // The product's own record of the change (a connector's receipt), not an agent's
  // file: written first, before any agent file is renamed, as a private (0600) file,
  // never backed up, and put back like the others on failure. A transaction whose
  // only changes are records has nothing to do.
  bool record = false;
};

struct TransactionResult {
  enum class Kind { committed, refused, unchanged, changedOnDisk };
  Kind kind = Kind::unchanged;
  std::vector<std::string> backups;
  std::vector<Observation> observations;
  std::string changedLabel;  // changedOnDisk: which file moved under us
};

struct UnwritableReason {
  std::string text;
  bool concernsFolder = false;
};

namespace Transaction {
std::optional<UnwritableReason> unwritableReason(const std::string& path);
// `sweep`: first remove the temporary files of earlier atomic writes to these files
// (".<name>.quorvan-*.tmp" beside each), left by a process that died before its
// rename. Only a caller holding the lock on these files may ask for it, or it could
// take away the temporary file another process is about to rename.
TransactionResult commit(const std::vector<FileChange>& changes, TimePoint at,
                         const std::function<void()>& beforeRename = {}, bool sweep = false);
}  // namespace Transaction

}  // namespace quorvan::connectors
