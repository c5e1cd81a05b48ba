#include "QuorvanEngine/Transcripts/CodexTranscript.h"

#include <algorithm>
#include <array>

#include "QuorvanFoundations/Sha256.h"
#include "QuorvanFoundations/Text.h"
#include "QuorvanEngine/Transcripts/ClaudeTranscript.h"
#include "QuorvanEngine/Transcripts/internal/TranscriptJson.h"

namespace quorvan::engine::CodexTranscript {

using namespace transcripts;

std::vector<std::string> patchTargets(std::string_view patch) {
  static constexpr std::array<std::string_view, 4> prefixes{"*** Update File: ", "*** Add File: ", "*** Delete File: ",
                                                            "*** Move to: "};
  std::vector<std::string> out;
  for (const auto& line : splitKeepingEmpty(patch)) {
    for (std::string_view prefix : prefixes) {
      if (line.compare(0, prefix.size(), prefix) != 0) continue;
      std::string path = trimmedBlanks(std::string_view(line).substr(prefix.size()));
      if (!path.empty() && path[0] == '/' && std::find(out.begin(), out.end(), path) == out.end()) out.push_back(path);
      break;
    }
  }
  return out;
}

namespace {

// Codex writes no id of its own on a line. A resumed or forked session copies the
// lines it carries on into its new rollout file with their times and words, so the
// line's identity is what it says and when: the same line in two files has the same id.
std::string contentID(const std::string& stamp, const std::string& kind, const TranscriptMessage& m) {
  Sha256 h;
  const auto field = [&](std::string_view v) {
    h.update(v);
    h.update("\x1f", 1);
  };
  field(stamp);
  field(kind);
  field(m.role == TranscriptRole::user ? "user" : "assistant");
  field(m.text);
  for (const auto& f : m.files) field(f);
  return "codex-" + h.finishHex().substr(0, 32);
}

std::optional<TranscriptMessage> parsed(std::string_view line, std::string& stampOut, std::string& kindOut);

}  // namespace

std::optional<TranscriptMessage> message(std::string_view line) {
  std::string stamp, kind;
  auto m = parsed(line, stamp, kind);
  if (m) m->lineID = contentID(stamp, kind, *m);
  return m;
}

namespace {

std::optional<TranscriptMessage> parsed(std::string_view line, std::string& stampOut, std::string& kindOut) {
  auto record = parseObject(line);
  if (!record) return std::nullopt;
  const std::string* type = stringMember(*record, "type");
  const std::string* stamp = stringMember(*record, "timestamp");
  if (!type || !stamp) return std::nullopt;
  auto at = ClaudeTranscript::utcInstant(*stamp);
  if (!at) return std::nullopt;
  const JsonValue* payload = objectMember(*record, "payload");
  if (!payload) return std::nullopt;
  const std::string* ptype = stringMember(*payload, "type");
  if (!ptype) return std::nullopt;
  stampOut = *stamp;
  kindOut = *type + "/" + *ptype;

  TranscriptMessage m{.at = *at, .role = TranscriptRole::assistant};
  if (*type == "event_msg") {
    if (*ptype == "user_message" || *ptype == "agent_message") {
      const std::string* text = stringMember(*payload, "message");
      if (!text) return std::nullopt;
      m.text = trimmed(*text);
      if (m.text.empty()) return std::nullopt;
      m.role = *ptype == "user_message" ? TranscriptRole::user : TranscriptRole::assistant;
      return m;
    }
    if (*ptype == "item_completed") {
      const JsonValue* item = objectMember(*payload, "item");
      if (!item) return std::nullopt;
      const std::string* itype = stringMember(*item, "type");
      if (!itype || (*itype != "UserMessage" && *itype != "AgentMessage")) return std::nullopt;
      const JsonValue* content = arrayMember(*item, "content");
      if (!isArrayOfObjects(content)) return std::nullopt;
      std::vector<std::string> parts;
      for (const auto& block : *content) {
        const std::string* bt = stringMember(block, "type");
        if (!bt || text::lower(*bt) != "text") continue;
        if (const std::string* t = stringMember(block, "text")) parts.push_back(*t);
      }
      m.text = trimmed(joined(parts, "\n"));
      if (m.text.empty()) return std::nullopt;
      m.role = *itype == "UserMessage" ? TranscriptRole::user : TranscriptRole::assistant;
      return m;
    }
    if (*ptype == "patch_apply_end") {
      std::vector<std::string> keys;
      if (const JsonValue* changes = objectMember(*payload, "changes"))
        for (auto it = changes->begin(); it != changes->end(); ++it) keys.push_back(it.key());
      std::sort(keys.begin(), keys.end());
      for (auto& k : keys)
        if (!k.empty() && k[0] == '/' && std::find(m.files.begin(), m.files.end(), k) == m.files.end()) m.files.push_back(k);
      if (m.files.empty()) return std::nullopt;
      return m;
    }
    return std::nullopt;
  }
  if (*type == "response_item") {
    if (*ptype != "custom_tool_call") return std::nullopt;
    const std::string* name = stringMember(*payload, "name");
    const std::string* input = stringMember(*payload, "input");
    if (!name || *name != "apply_patch" || !input) return std::nullopt;
    m.files = patchTargets(*input);
    if (m.files.empty()) return std::nullopt;
    return m;
  }
  return std::nullopt;
}

}  // namespace

}  // namespace quorvan::engine::CodexTranscript
