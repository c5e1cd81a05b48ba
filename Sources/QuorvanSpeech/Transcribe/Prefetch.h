// Prefetch: `quorvan-transcribe prefetch [--models <dir>] [--asr-models <dir>]
// [--contract-sample]` for the local-models setup. On this platform the speech models
// come with the system's pocketsphinx package, so "fetching" them is a presence check
// and a load; the speaker models are checked, never fetched. Progress goes to the wire
// as one JSON object per line with sorted keys; the last line and the status give the
// outcome: 0 complete, 64 bad flag, 71 speech models failed, 72 speaker models absent.
// Runs without the orphan guard and ignores SIGPIPE, so a vanished reader does not
// stop it.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quorvan::speech::Prefetch {

// One line: the object's JSON (keys sorted, "/" unescaped) and "\n", under a lock.
void emit(const nlohmann::json& line);

[[noreturn]] void run(const std::vector<std::string>& args);

}  // namespace quorvan::speech::Prefetch
