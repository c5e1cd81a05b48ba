// ModelStore: the model host's store on disk, worked on directly: manifests name a
// model tag and list its layers; each layer is one content-addressed blob. Moves a
// model between stores with hard links (bytes kept once; a copy verified by digest
// across file systems), deletes one and counts the bytes freed, and hashes files in
// bounded memory. Nothing here logs; callers word the errors. Stateless; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanFoundations/Error.h"

namespace quorvan::localmodels {

class ModelStoreError : public Error {
 public:
  explicit ModelStoreError(const std::string& message) : Error(message) {}
};

namespace ModelStore {

// The folder under "manifests" where the host keeps models pulled by a plain name.
inline constexpr const char* defaultRegistry = "registry.ollama.ai";

std::optional<std::string> manifestRelPath(const std::string& name, const std::string& registry = defaultRegistry);
std::vector<std::string> blobNames(const std::string& manifestPath);
std::vector<std::string> manifestFiles(const std::string& store);
// Lower-case hex SHA-256 of the file, read 4 MiB at a time.
std::string digest(const std::string& path);
// Moves a model from an old host home (<fromRoot>/models) into a store folder.
void moveModel(const std::string& name, const std::string& fromRoot, const std::string& toModels);
// Deletes a model from an old host home; the bytes freed.
std::int64_t deleteModel(const std::string& name, const std::string& in);
// model:tag (namespace/model:tag outside "library") under a manifests folder, sorted.
std::vector<std::string> manifestModels(const std::string& manifestsFolder);

}  // namespace ModelStore

namespace ByteCount {
std::string label(std::int64_t n);
}

}  // namespace quorvan::localmodels
