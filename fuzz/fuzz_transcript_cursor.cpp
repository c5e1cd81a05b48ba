// Arbitrary bytes into the reader of Cursor agent chat lines, first lines of helper chats and parent transcripts.
// Parsers answer "no message" for anything they cannot read; nothing may crash or throw.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "QuorvanEngine/Transcripts/CursorAgentTranscript.h"
#include "fuzz/LongInputs.h"

QUORVAN_FUZZ_LONG_INPUTS

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvan::engine;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto m = CursorAgentTranscript::message(text, Instant(0));
  if (m && m->text.empty()) __builtin_trap();
  (void)CursorAgentTranscript::parent(text, "self");
  // The first half as a helper's first line, the rest as its parent transcript.
  (void)CursorAgentTranscript::taskNameForChild(text.substr(0, text.size() / 2), text.substr(text.size() / 2));
  return 0;
}
