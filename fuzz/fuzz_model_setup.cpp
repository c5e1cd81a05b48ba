// What the local models setup reads from outside: a model-host unit file left on disk
// (anyone running as the user can edit it), the speech tool's prefetch lines and the
// host's pull stream. Each must give a value or nothing, never crash; a unit written
// from the paths read back must read back to the same paths.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "QuorvanLocalModels/HostAgent.h"
#include "QuorvanLocalModels/ModelPrefetch.h"
#include "QuorvanLocalModels/ModelPull.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvan::localmodels;
  const std::string in(reinterpret_cast<const char*>(data), size);
  if (auto unit = HostAgent::parse(in)) {
    auto models = unit->environment.find("OLLAMA_MODELS");
    if (!unit->exec.empty()) {
      try {
        const std::optional<std::string> store =
            models == unit->environment.end() ? std::nullopt : std::optional<std::string>(models->second);
        const auto again = HostAgent::parse(HostAgent::unitText(unit->exec.front(), "/l/log", store));
        if (!again || again->exec.front() != unit->exec.front()) std::abort();
        if (store) {
          const auto kept = again->environment.find("OLLAMA_MODELS");
          if (kept == again->environment.end() || kept->second != *store) std::abort();
        }
      } catch (const SetupError&) {
        // a relative path or a control character is refused, never written
      }
    }
  }
  PrefetchProgress progress;
  progress.applyRaw(in);
  if (auto line = PrefetchLine::decode(in))
    if (!(PrefetchLine::decode(line->encode()) == line)) std::abort();
  ModelHost::PullStream stream;
  try {
    (void)stream.line(in);
  } catch (const SetupError&) {
  }
  return 0;
}
