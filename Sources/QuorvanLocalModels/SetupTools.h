// SetupTools: the folder and unit-file helpers that every setup worker shares: where
// an instance root lies above a store, the private maker of model folders that never
// lands inside an old "Models" folder, which store and binary the model host's unit
// names, and the runtime check. Stateless; any thread.
#pragma once

#include <optional>
#include <string>

#include "QuorvanLocalModels/SetupTypes.h"

namespace quorvan::localmodels::SetupTools {

// The folder above the path's last "models" component; none without one (or when it is first).
std::optional<std::string> instanceRootOf(const std::string& storePath);
// Creates the folder owner-only with its parents; refuses (SetupError) while its
// instance root lists an entry named exactly "Models". File errors are thrown.
void makeModelsDir(const std::string& path);
// The store to write into a new unit: our own store without a unit; the unit's
// OLLAMA_MODELS (even empty) with one; none when the unit names none or does not parse.
std::optional<std::string> modelsDirForWrite(const SetupEnv& env, const std::optional<std::string>& unitText);
// The store the host uses: modelsDirForWrite when not empty, else the host's default store.
std::string ollamaStore(const SetupEnv& env, const std::optional<std::string>& unitText);
// The program the unit runs (its ExecStart's first word), none when absent or empty.
std::optional<std::string> supervisedBinary(const std::optional<std::string>& unitText);

// The digest record written beside a runtime binary once its archive matched the pin.
std::string verificationRecord(const std::string& binary);
void recordVerified(const std::string& binary);
// Whether the binary still has the digest recorded when it was unpacked: a binary left
// half-written by a killed fetch, or one changed since, does not verify.
bool binaryVerifies(const std::string& binary);
bool isExecutableFile(const std::string& path);

}  // namespace quorvan::localmodels::SetupTools
