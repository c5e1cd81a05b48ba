#include "QuorvanHook/Harness/Harness.h"

#include <nlohmann/json.hpp>

#include "QuorvanFoundations/Text.h"

namespace quorvan::hook {
namespace {

using nlohmann::json;

// A member counts only when it is a string that is not blank; kept untrimmed.
std::optional<std::string> nonBlank(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  const auto& s = it->get_ref<const std::string&>();
  if (text::trimmed(s, text::Trim::whiteSpace).empty()) return std::nullopt;
  return s;
}

}  // namespace

std::optional<HookInput> HarnessAdapter::parse(std::string_view bytes) const {
  json event = json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (event.is_discarded() || !event.is_object()) return std::nullopt;
  if (kind == Kind::claudeCode && event.contains("cursor_version")) return std::nullopt;
  HookInput input;
  if (auto it = event.find("prompt"); it != event.end() && it->is_string()) input.prompt = it->get<std::string>();
  switch (kind) {
    case Kind::claudeCode:
    case Kind::codex:
      input.cwd = nonBlank(event, "cwd");
      input.sessionID = nonBlank(event, "session_id");
      input.transcriptPath = nonBlank(event, "transcript_path");
      break;
    case Kind::cursor:
      if (auto it = event.find("workspace_roots"); it != event.end() && it->is_array()) {
        for (const auto& root : *it) {
          if (!root.is_string()) continue;
          const auto& s = root.get_ref<const std::string&>();
          if (text::trimmed(s, text::Trim::whiteSpace).empty()) continue;
          input.cwd = s;
          break;
        }
      }
      input.sessionID = nonBlank(event, "session_id");
      input.transcriptPath = nonBlank(event, "transcript_path");
      break;
    case Kind::openCode:
      input.cwd = nonBlank(event, "cwd");
      input.sessionID = nonBlank(event, "sessionID");
      break;
  }
  return input;
}

std::optional<std::string> HarnessAdapter::envelope(std::string_view context) const {
  switch (kind) {
    case Kind::claudeCode:
    case Kind::codex:
      return R"({"hookSpecificOutput":{"hookEventName":"UserPromptSubmit","additionalContext":)" +
             ReplyJson::quoted(context) + "}}";
    case Kind::cursor:
      return R"({"continue":true,"additional_context":)" + ReplyJson::quoted(context) + "}";
    case Kind::openCode:
      return R"({"context":)" + ReplyJson::quoted(context) + "}";
  }
  return std::nullopt;
}

namespace Harnesses {

const std::vector<HarnessAdapter>& all() {
  using K = HarnessAdapter::Kind;
  static const std::vector<HarnessAdapter> adapters = {
      {K::claudeCode, "claude-code", "claude-code", std::nullopt, 10000, std::nullopt, 10000},
      {K::codex, "codex", "codex", std::string(R"({"continue":true})"), 30000, std::nullopt, std::nullopt},
      {K::cursor, "cursor", "cursor", std::string(R"({"continue":true})"), 8000, 5000, std::nullopt},
      {K::openCode, "opencode", "opencode", std::string("{}"), std::nullopt, std::nullopt, std::nullopt},
  };
  return adapters;
}

const HarnessAdapter* named(std::string_view name) {
  for (const auto& a : all())
    if (a.name == name) return &a;
  return nullptr;
}

std::vector<std::string> knownNames() {
  std::vector<std::string> names;
  for (const auto& a : all()) names.push_back(a.name);
  return names;
}

}  // namespace Harnesses

namespace ReplyJson {

std::string quoted(std::string_view text) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '/': out += "\\/"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace ReplyJson
}  // namespace quorvan::hook
