// Shared helpers of the speech tests: running the built tools with their output in
// files, flite speech as 16 kHz WAV files, word error rates and voice-like embeddings.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanSpeech/Diarize/Matrix.h"

namespace quorvan::speech::testing {

struct ToolResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
  long maxRssKb = 0;      // the child's peak resident memory
  bool timedOut = false;  // killed at the time bound
};

// Runs `args` (args[0] the program) with standard output and error in files of `dir`;
// a run still going after timeoutSeconds (when above 0) is killed.
ToolResult runTool(const std::vector<std::string>& args, const std::filesystem::path& dir,
                   const std::map<std::string, std::string>& extraEnv = {}, double timeoutSeconds = 0);

// flite speaks `text` with `voice`; the samples come back at 16 kHz (resampled linearly
// when the voice speaks at another rate). Nothing when flite is not installed.
std::optional<std::vector<std::int16_t>> speak(const std::string& voice, const std::string& text,
                                               const std::filesystem::path& scratch);

// Word error rate of `hypothesis` against `reference`, case- and punctuation-blind.
double wordErrorRate(const std::string& reference, const std::string& hypothesis);
std::vector<std::string> normalizedWords(const std::string& text);

// The built tools and a folder holding the built-in model descriptors.
std::string transcribeTool();
std::string diarizeTool();
std::string modelsIn(const std::filesystem::path& dir);

// Rows around k directions in 192 dimensions (embeddings of k voices), voices
// interleaved row by row, with seeded noise.
Matrix voices(int perVoice, int k, unsigned seed);

}  // namespace quorvan::speech::testing
