#include "QuorvanEngine/Transcripts/CursorAgentTranscript.h"

#include "QuorvanEngine/Transcripts/internal/TranscriptJson.h"

namespace quorvan::engine::CursorAgentTranscript {

using namespace transcripts;

namespace {

constexpr std::string_view tagOpen = "[qv-parent:";

// The object's "message"."content" when it is an array of objects.
const JsonValue* contentOf(const JsonValue& line) {
  const JsonValue* msg = objectMember(line, "message");
  if (!msg) return nullptr;
  const JsonValue* content = arrayMember(*msg, "content");
  return isArrayOfObjects(content) ? content : nullptr;
}

const JsonValue* taskLaunch(const JsonValue& block) {
  const JsonValue* input = objectMember(block, "input");
  if (!input) return nullptr;
  const std::string* name = stringMember(block, "name");
  if (!name) return nullptr;
  if (*name == "Task") return input;
  if (*name == "CallDynamicTool") {
    const std::string* toolName = stringMember(*input, "toolName");
    if (toolName && *toolName == "Task") return objectMember(*input, "arguments");
  }
  return nullptr;
}

}  // namespace

bool isTagID(std::string_view id) {
  if (id.empty() || id.size() > 40) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

std::string untagged(std::string_view text) {
  std::vector<std::string> kept;
  for (auto& line : splitKeepingEmpty(text)) {
    std::string t = trimmedBlanks(line);
    bool tag = t.size() > tagOpen.size() && t.compare(0, tagOpen.size(), tagOpen) == 0 && t.back() == ']' &&
               isTagID(std::string_view(t).substr(tagOpen.size(), t.size() - tagOpen.size() - 1));
    if (!tag) kept.push_back(std::move(line));
  }
  return trimmed(joined(kept, "\n"));
}

std::string unredacted(std::string_view text) {
  std::vector<std::string> kept;
  for (auto& line : splitKeepingEmpty(text))
    if (trimmedBlanks(line) != "[REDACTED]") kept.push_back(std::move(line));
  return trimmed(joined(kept, "\n"));
}

std::string query(std::string_view input) {
  std::string text(input);
  if (std::size_t open = text.find("<timestamp>"); open != std::string::npos) {
    std::size_t close = text.find("</timestamp>", open + 11);
    if (close != std::string::npos) text.erase(open, close + 12 - open);
  }
  std::size_t open = text.find("<user_query>");
  std::size_t close = text.rfind("</user_query>");
  if (open != std::string::npos && close != std::string::npos && close >= open + 12)
    text = text.substr(open + 12, close - (open + 12));
  return untagged(text);
}

std::optional<TranscriptMessage> message(std::string_view line, Instant at) {
  auto o = parseObject(line);
  if (!o) return std::nullopt;
  const std::string* roleText = stringMember(*o, "role");
  const JsonValue* content = contentOf(*o);
  if (!roleText || !content) return std::nullopt;
  std::vector<std::string> parts;
  for (const auto& block : *content) {
    const std::string* bt = stringMember(block, "type");
    if (bt && *bt == "text")
      if (const std::string* t = stringMember(block, "text")) parts.push_back(*t);
  }
  std::string joinedText = joined(parts, "\n");
  TranscriptMessage m{.at = at};
  if (*roleText == "user") {
    m.role = TranscriptRole::user;
    m.text = query(joinedText);
  } else if (*roleText == "assistant") {
    m.role = TranscriptRole::assistant;
    m.text = unredacted(joinedText);
  } else {
    return std::nullopt;
  }
  if (m.text.empty()) return std::nullopt;
  return m;
}

std::optional<std::string> parent(std::string_view firstLine, std::string_view session) {
  std::size_t at = firstLine.rfind(tagOpen);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t start = at + tagOpen.size();
  std::size_t end = firstLine.find(']', start);
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view id = firstLine.substr(start, end - start);
  if (!isTagID(id) || id == session) return std::nullopt;
  return std::string(id);
}

std::optional<std::string> ask(std::string_view firstLine) {
  auto m = message(firstLine, Instant(0));
  if (!m || m->role != TranscriptRole::user) return std::nullopt;
  return m->text;
}

std::optional<std::string> taskName(std::string_view askText, std::string_view parentFile) {
  for (const auto& line : splitKeepingEmpty(parentFile)) {
    if (line.empty() || line.find("\"Task\"") == std::string::npos) continue;
    auto o = parseObject(line);
    if (!o) continue;
    const std::string* role = stringMember(*o, "role");
    const JsonValue* content = contentOf(*o);
    if (!role || *role != "assistant" || !content) continue;
    for (const auto& block : *content) {
      const std::string* bt = stringMember(block, "type");
      if (!bt || *bt != "tool_use") continue;
      const JsonValue* launch = taskLaunch(block);
      if (!launch) continue;
      const std::string* prompt = stringMember(*launch, "prompt");
      if (!prompt || untagged(*prompt) != askText) continue;
      const std::string* description = stringMember(*launch, "description");
      if (!description) return std::nullopt;
      std::string name = trimmed(*description);
      if (name.empty()) return std::nullopt;
      return name;
    }
  }
  return std::nullopt;
}

std::optional<std::string> taskNameForChild(std::string_view childFirstLine, std::string_view parentFile) {
  auto a = ask(childFirstLine);
  if (!a) return std::nullopt;
  return taskName(*a, parentFile);
}

}  // namespace quorvan::engine::CursorAgentTranscript
