// OpenCodeSessionStore: a look into OpenCode's own SQLite session store. The file is
// OpenCode's: it is opened strictly read-only (never created, never written, no key),
// held only for one statement, and any failure just means "no answer". It tells which
// OpenCode layout wrote the store, whether OpenCode 1 is still in use beside the new
// layout, and which folders sessions ran in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanConnectors/Connector.h"

namespace quorvan::connectors::OpenCodeSessionStore {

enum class Writer { openCode1, sessionV2, unrecognised };

// Absent when there is no file at the path.
std::optional<Writer> writer(const std::string& database);
bool isOpenCode1StillUsed(const std::string& database, TimePoint now);

struct Projects {
  std::vector<ConnectorProject> projects;  // one per folder, newest first
  int skippedRows = 0;
  std::optional<std::string> failure;  // why the store could not be read
};
Projects read(const std::string& database);

}  // namespace quorvan::connectors::OpenCodeSessionStore
