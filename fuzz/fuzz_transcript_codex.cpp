// Arbitrary bytes into the reader of Codex session lines and apply_patch texts.
// Parsers answer "no message" for anything they cannot read; nothing may crash or throw.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "QuorvanEngine/Transcripts/CodexTranscript.h"
#include "fuzz/LongInputs.h"

QUORVAN_FUZZ_LONG_INPUTS

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvan::engine;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto m = CodexTranscript::message(text);
  if (m && (m->cwd || !m->continues.empty())) __builtin_trap();
  for (const auto& f : CodexTranscript::patchTargets(text))
    if (f.empty() || f[0] != '/') __builtin_trap();
  return 0;
}
