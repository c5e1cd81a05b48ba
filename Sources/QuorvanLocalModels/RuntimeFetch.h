// RuntimeFetch: the model host's runtime. Finds one already on this computer (the
// user's own install on PATH or in /usr/local/bin, /usr/bin, used as it is; then our
// own, used only while it still has the digest recorded when it was unpacked), or
// downloads the pinned release archive into a partial file named after this process,
// checks its SHA-256 against the pin, and unpacks it into a staging folder that
// replaces the runtime folder in one rename, so a failure or a cancel at any point
// leaves no half-installed runtime. The download is bounded (connect time, stall,
// total time, size) and ends on cancel; tar runs under a deadline. Stateless; any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "QuorvanLocalModels/SetupTypes.h"

namespace quorvan::localmodels::RuntimeFetch {

std::optional<std::string> findTrustedRuntime(const SetupEnv& env);
// The managed binary's path; throws SetupError (or the transport's error as one).
std::string fetchRuntime(const SetupEnv& env, const std::function<void(const Transfer&)>& progress);
std::string partialName(int pid);
std::optional<int> partialPID(const std::string& name);
void sweepStrayTarballs(const SetupEnv& env);
// Checks the archive against the pin (deleting it on a mismatch), then unpacks it so
// that `into` holds its tree whole or is left as it was.
void unpackPinned(const SetupEnv& env, const std::string& archive, const std::string& into, const std::string& pin);

}  // namespace quorvan::localmodels::RuntimeFetch
