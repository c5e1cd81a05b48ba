// Arbitrary bytes into the reader of Claude Code transcript lines: the line parser, the envelope stripper, the UTC time-stamp reader and the custom-title reader.
// Parsers answer "no message" for anything they cannot read; nothing may crash or throw.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "QuorvanEngine/Refs/ClaudeSession.h"
#include "QuorvanEngine/Transcripts/ClaudeTranscript.h"
#include "fuzz/LongInputs.h"

QUORVAN_FUZZ_LONG_INPUTS

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvan::engine;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto m = ClaudeTranscript::message(text);
  if (m && m->text.empty() && m->files.empty() && m->continues.empty()) __builtin_trap();
  if (m && m->cwd && (m->cwd->empty() || (*m->cwd)[0] != '/')) __builtin_trap();
  (void)ClaudeTranscript::strippingEnvelopes(text);
  (void)ClaudeTranscript::utcInstant(text);
  (void)ClaudeSession::title(text);
  return 0;
}
