// An agent tool's output is read back as a mod run's verdict: any bytes on standard
// output or error must give a verdict (never a throw or a crash), and a report, when one
// is banked, is never empty and never carries a NUL.
#include <cstddef>
#include <cstdint>
#include <string>

#include "QuorvanRules/Runtime/HarnessPlan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvan::rules;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  ModRunResult result{0, bytes, bytes.substr(0, bytes.size() / 2), std::nullopt, false};
  auto check = [](const HarnessRunVerdict& v) {
    if (v.report && (v.report->empty() || v.report->find('\0') != std::string::npos)) __builtin_trap();
  };
  check(ClaudeHarnessPlan().readVerdict(result));
  check(CodexHarnessPlan("/r/work", "/r/codex").readVerdict(result));
  check(OpenCodeHarnessPlan("/r/work", "/r/config", "/r/wake.db", 40).readVerdict(result));
  return 0;
}
