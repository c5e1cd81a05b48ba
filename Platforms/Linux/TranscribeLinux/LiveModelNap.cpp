#include "Platforms/Linux/TranscribeLinux/LiveModelNap.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "Platforms/Linux/TranscribeLinux/ToolProcess.h"
#include "QuorvanEngine/Trace.h"

namespace quorvan::platform {

namespace {

constexpr const char* installPlaces[] = {"/usr/local/bin/ollama", "/usr/bin/ollama"};
constexpr double killGraceSeconds = 1;

bool executable(const std::string& path) { return !path.empty() && ::access(path.c_str(), X_OK) == 0; }

}  // namespace

LiveModelNap::LiveModelNap(std::string model, std::string ollamaPath, double boundSeconds)
    : model_(std::move(model)),
      ollamaPath_(ollamaPath.empty() ? resolveOllama() : std::move(ollamaPath)),
      boundSeconds_(boundSeconds) {}

std::string LiveModelNap::resolveOllama() {
  for (const char* place : installPlaces)
    if (executable(place)) return place;
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest = path;
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      const std::string_view dir = rest.substr(0, colon);
      if (!dir.empty() && dir.front() == '/') {
        const std::string candidate = std::string(dir) + "/ollama";
        if (executable(candidate)) return candidate;
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return installPlaces[0];
}

void LiveModelNap::nap() const {
  if (!executable(ollamaPath_)) {
    engine::Trace::log("transcribe", [&] {
      return "ollama not found at " + ollamaPath_ + " \u2014 skipping model nap (stop)";
    });
  } else {
    // Output is not read: the launcher mode sends it to /dev/null, so a server that
    // keeps it open cannot hold the pass either.
    const ToolRun run = runTool({ollamaPath_, "stop", model_}, boundSeconds_, killGraceSeconds, 0, ToolMode::launcher);
    if (run.timedOut) {
      engine::Trace::log("transcribe", [&] {
        return "model nap gave up after " + std::to_string(static_cast<long long>(boundSeconds_)) +
               "s \u2014 the pass goes on with " + model_ + " possibly loaded";
      });
    }
  }
  engine::Trace::log("transcribe", [&] { return "napped " + model_ + " for a transcription pass"; });
}

}  // namespace quorvan::platform
