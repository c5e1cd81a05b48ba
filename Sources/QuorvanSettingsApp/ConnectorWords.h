// ConnectorWords: what the Connected Apps pane says about an agent's files, in words a
// user can act on. The connectors speak in observations (a path and a lower-case
// sentence, with the scanner's reason and byte offset after a dash); the pane shows the
// file as the user knows it (under ~), says what is wrong and what to do, and puts the
// position (line and byte) last. Pure text apart from reading a refused file to turn
// its byte offset into a line number; safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "QuorvanConnectors/Connector.h"

namespace quorvan::settings::ConnectorWords {

// The path with the home folder written as "~".
std::string shownPath(const std::string& path, const std::string& home);

// A refused connect or disconnect, as one paragraph: nothing was changed, then each
// file and what is wrong with it, then what to do and where in the file.
std::string refusal(const std::vector<connectors::Observation>& observations, const std::string& home);

// For a half-wired agent (drifted), what Connect will put right, one line per file
// and finding; the parts already in order are left out.
std::vector<std::string> repairs(const connectors::ScanReport& report, const std::string& home);

}  // namespace quorvan::settings::ConnectorWords
