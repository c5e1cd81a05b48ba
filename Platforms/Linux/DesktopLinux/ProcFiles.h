// The process table and per-process facts read from /proc (or a folder laid out like
// it, in tests): each process's parent and short command name from "<pid>/stat", its
// executable from the "<pid>/exe" link and its working folder from the "<pid>/cwd"
// link. A process that has exited or cannot be read gives nothing, never an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanEngine/Capture/TerminalAgents.h"

namespace quorvan::platform::ProcFiles {

// Every process with a pid above 0, in pid order.
std::vector<engine::ProcessNode> snapshot(const std::string& procRoot);
std::optional<std::string> exePath(const std::string& procRoot, std::int32_t pid);
std::optional<std::string> cwd(const std::string& procRoot, std::int32_t pid);

}  // namespace quorvan::platform::ProcFiles
