// Arbitrary bytes as an agent's transcript file growing poll by poll: the tailer cuts
// them into lines with a small read limit, so long lines, lines without a line feed
// and invalid UTF-8 all meet the line cap. Every line handed out must be whole (no line
// feed), valid UTF-8 and within the limit, and nothing may crash or throw.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "QuorvanEngine/Transcripts/TranscriptTailer.h"
#include "QuorvanFoundations/Text.h"
#include "fuzz/LongInputs.h"

QUORVAN_FUZZ_LONG_INPUTS

namespace {

using namespace quorvan::engine;

class GrowingFile final : public TranscriptSource {
 public:
  std::string bytes;
  using TranscriptSource::files;  // the skipping form lists these files too
  std::vector<TranscriptFileRef> files() override {
    return {TranscriptFileRef{.tool = "claude", .sessionID = "s", .path = "/s.jsonl"}};
  }
  std::optional<TranscriptFileStamp> stamp(const std::string&) override {
    return TranscriptFileStamp{.inode = 1, .mtimeSec = mtime, .size = static_cast<std::int64_t>(bytes.size()), .birthSec = 1};
  }
  std::optional<std::string> read(const std::string&, std::int64_t offset, std::int64_t limit) override {
    if (offset >= static_cast<std::int64_t>(bytes.size())) return std::string();
    return bytes.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(limit));
  }
  std::int64_t mtime = 1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::int64_t limit = 512;
  auto file = std::make_shared<GrowingFile>();
  TranscriptTailer tailer(file, limit, limit, std::nullopt, [] { return 1000.0; });
  (void)tailer.poll();  // enrolled at its (empty) end
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first byte picks the size of each append, so that appends split lines anywhere.
  const std::size_t step = size > 0 ? 1 + static_cast<std::uint8_t>(input[0]) * 8 : 1;
  for (std::size_t at = 0; at < input.size() || file->mtime < 3; at += step) {
    if (at < input.size()) file->bytes.append(input.substr(at, step));
    file->mtime += 1;
    for (int polls = 0; polls < 4; ++polls) {
      for (const auto& delta : tailer.poll()) {
        for (const auto& line : delta.lines) {
          if (line.find('\n') != std::string::npos || !quorvan::text::isValidUtf8(line)) __builtin_trap();
          if (static_cast<std::int64_t>(line.size()) > limit) __builtin_trap();
        }
        tailer.commit(delta.file.path);
      }
    }
    if (at >= input.size()) break;
  }
  return 0;
}
