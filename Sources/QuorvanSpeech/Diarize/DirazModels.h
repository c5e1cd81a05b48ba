// DirazModels: the two model files of the diarization library, found in one folder:
// the speaker-embedding model and the segmentation (voice-activity) model. On this
// platform each is a small JSON descriptor naming one of the built-in backends (the
// WebRTC voice-activity scorer; pooled log-mel statistics for the embedding), so the
// folder can be seeded, checked and replaced like any model folder. resolve() only
// tests presence; a damaged file fails when its stage loads it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorvan::speech {

struct DirazModels {
  static constexpr const char* embeddingFile = "speaker-embedding.json";
  static constexpr const char* segmentationFile = "segmentation.json";

  std::string embedding;     // path of the speaker-embedding model
  std::string segmentation;  // path of the segmentation model

  // The folder after the first "--models" that has a value; else defaultDirectory().
  static std::string directory(const std::vector<std::string>& args);
  // <data home>/Quorvan/models/voices/diraz, where the daemon seeds the models.
  static std::string defaultDirectory();
  static std::optional<DirazModels> resolve(const std::string& folder);
  // Writes the descriptors of the built-in backends into a folder (created).
  static void writeBuiltIn(const std::string& folder);
};

}  // namespace quorvan::speech
