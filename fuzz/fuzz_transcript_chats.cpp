// Arbitrary bytes into the row decoders of the SQLite chat adapters: a Cursor IDE bubble
// document, an OpenCode message document (as user and assistant, finished or not) and
// a Copilot CLI time stamp. Decoders answer "no message" for what they cannot read;
// nothing may crash or throw.
#include <cstddef>
#include <cstdint>
#include <string>

#include "QuorvanEngine/Transcripts/CopilotTranscript.h"
#include "QuorvanEngine/Transcripts/CursorTranscript.h"
#include "QuorvanEngine/Transcripts/OpencodeTranscript.h"
#include "fuzz/LongInputs.h"

QUORVAN_FUZZ_LONG_INPUTS

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvan::engine;
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (auto m = CursorTranscript::message(text, std::string("/w"), Instant(1))) {
    if (m->text.empty() && m->files.empty()) __builtin_trap();
    for (const auto& f : m->files)
      if (f.empty() || f[0] != '/') __builtin_trap();
  }
  auto object = transcripts::parseObject(text);
  const auto doc = object ? *object : transcripts::JsonValue::object();
  for (const char* type : {"user", "assistant", "system"}) {
    (void)OpencodeTranscript::finished(type, doc, Instant(1e9));
    if (auto m = OpencodeTranscript::message(type, doc, 5, std::nullopt, Instant(1)))
      if (m->text.empty() || (m->cwd && (*m->cwd)[0] != '/')) __builtin_trap();
  }
  (void)CopilotTranscript::timeStamp(SQLiteValue::text(text));
  return 0;
}
