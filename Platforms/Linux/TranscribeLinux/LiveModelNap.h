// LiveModelNap: frees the local naming model from the local model server (Ollama)
// before a transcription pass, so the speech tool does not compete with it for memory,
// by running the server's command-line tool as `ollama stop <model>`. The run is
// bounded: a server that does not answer (hung, swapping, a stale socket) costs the
// pass at most `bound` seconds, after which the tool's process group is stopped and
// the pass goes on. A tool that is missing or fails only logs. Safe from any thread.
#pragma once

#include <string>

namespace quorvan::platform {

class LiveModelNap {
 public:
  static constexpr double defaultBoundSeconds = 10;

  // An empty path is resolved with resolveOllama().
  explicit LiveModelNap(std::string model, std::string ollamaPath = {}, double boundSeconds = defaultBoundSeconds);

  void nap() const;

  // The first executable "ollama" of the usual install places and then of $PATH; the
  // first install place when none is found (the nap then logs and skips).
  static std::string resolveOllama();

  const std::string& ollamaPath() const { return ollamaPath_; }

 private:
  std::string model_;
  std::string ollamaPath_;
  double boundSeconds_;
};

}  // namespace quorvan::platform
