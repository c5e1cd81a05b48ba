// Backup: the verified copy of an agent's file made before a transaction changes it.
// Copies lie beside the file as "<name>.quorvan-backup-<yyyyMMdd-HHmmss>" (local time),
// with "-02", "-03", ... when that name is taken (also when another process takes it
// between the look and the creation). A copy is a file of its own with the file's
// permission bits, never a second name (hard link) of the live file, so an agent that
// rewrites its file in place cannot change the copy. The copy is read back and must
// hold exactly the expected bytes, and its data and its folder are flushed to disk,
// before it counts. Only the two newest copies of a file are kept. Safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "QuorvanConnectors/Connector.h"

namespace quorvan::connectors::Backup {

std::string stamp(TimePoint at);
// The copy's path, or absent when there is no file to copy; throws ConfigFileError,
// also when the file exists but cannot be read. `known`, when given, is what the
// caller has just checked the file holds, so it need not be read again; the copy holds
// exactly these bytes even when the file moved since.
std::optional<std::string> make(const std::string& path, TimePoint at, const std::string* known = nullptr);
// The copies of a file, oldest first.
std::vector<std::string> all(const std::string& path);
// Removes all but the two newest copies; answers what it removed.
std::vector<std::string> prune(const std::string& path);

}  // namespace quorvan::connectors::Backup
