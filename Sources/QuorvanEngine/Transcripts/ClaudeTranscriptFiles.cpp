#include "QuorvanEngine/Transcripts/ClaudeTranscriptFiles.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <vector>

#include "QuorvanFoundations/Text.h"
#include "QuorvanEngine/Transcripts/ClaudeTranscript.h"
#include "QuorvanEngine/Transcripts/internal/TranscriptJson.h"

namespace quorvan::engine::ClaudeTranscript {

using namespace transcripts;

namespace {

std::optional<std::string> recordMember(const std::string& line, const char* key) {
  auto o = parseObject(line);
  if (!o) return std::nullopt;
  const std::string* v = stringMember(*o, key);
  if (!v) return std::nullopt;
  return *v;
}
std::optional<std::string> recordUUID(const std::string& line) {
  auto u = recordMember(line, "uuid");
  return u && !u->empty() ? u : std::nullopt;
}
bool isTypedPrompt(const std::string& line) {
  auto m = message(line);
  return m && m->role == TranscriptRole::user;
}
std::string repaired(std::string_view bytes) {
  if (text::isValidUtf8(bytes)) return std::string(bytes);
  std::string out;
  for (char32_t c : text::scalars(bytes)) text::appendScalar(out, c);
  return out;
}

}  // namespace

std::optional<TypedPrompts> typedPrompts(const std::optional<std::string>& path) {
  if (!path || path->empty()) return std::nullopt;
  std::FILE* f = std::fopen(path->c_str(), "rb");
  if (!f) return std::nullopt;
  std::string text;
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed || !text::isValidUtf8(text)) return std::nullopt;
  TypedPrompts out;
  for (const auto& line : splitKeepingEmpty(text)) {
    if (line.empty() || !isTypedPrompt(line)) continue;
    if (++out.count == 1) out.conversation = recordUUID(line);
  }
  return out;
}

StreamedWalk streamLines(const std::optional<std::string>& path, std::int64_t ceiling,
                         const std::function<bool(const std::string&)>& until) {
  if (!path || path->empty()) return StreamedWalk::unreadable;
  std::FILE* f = std::fopen(path->c_str(), "rb");
  if (!f) return StreamedWalk::unreadable;
  std::string buffer;
  std::int64_t readSoFar = 0;
  std::vector<char> chunk(65536);
  StreamedWalk result = StreamedWalk::finished;
  while (true) {
    const std::int64_t remaining = ceiling - readSoFar;
    if (remaining <= 0) {
      result = StreamedWalk::capped;
      break;
    }
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(remaining, 65536));
    const std::size_t n = std::fread(chunk.data(), 1, want, f);
    buffer.append(chunk.data(), n);
    readSoFar += static_cast<std::int64_t>(n);
    bool stop = false;
    std::size_t start = 0;
    for (std::size_t nl; (nl = buffer.find('\n', start)) != std::string::npos; start = nl + 1) {
      if (until(repaired(std::string_view(buffer).substr(start, nl - start)))) {
        stop = true;
        break;
      }
    }
    if (stop) break;
    buffer.erase(0, start);
    if (n == 0) {
      if (!buffer.empty()) (void)until(repaired(buffer));
      break;
    }
  }
  std::fclose(f);
  return result;
}

std::optional<std::optional<std::string>> conversation(const std::optional<std::string>& path) {
  std::optional<std::string> found;
  auto walk = streamLines(path, std::numeric_limits<std::int64_t>::max(), [&](const std::string& line) {
    if (!isTypedPrompt(line)) return false;
    found = recordUUID(line);
    return true;
  });
  if (walk == StreamedWalk::unreadable) return std::nullopt;
  return found;
}

std::optional<bool> isFirstPrompt(const std::optional<std::string>& path) {
  int prompts = 0;
  bool stopped = false;
  auto walk = streamLines(path, 102400, [&](const std::string& line) {
    if (isTypedPrompt(line)) {
      stopped = ++prompts > 1;
      return stopped;
    }
    if (recordMember(line, "type") == "assistant") {
      stopped = true;
      return true;
    }
    return false;
  });
  if (walk == StreamedWalk::unreadable) return std::nullopt;
  if (walk == StreamedWalk::capped) return false;
  return !stopped;
}

}  // namespace quorvan::engine::ClaudeTranscript
