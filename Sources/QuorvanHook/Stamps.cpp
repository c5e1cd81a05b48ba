#include "QuorvanHook/Stamps.h"

#include <nlohmann/json.hpp>

#include "QuorvanFoundations/Text.h"
#include "QuorvanHook/FailOpenBelt.h"
#include "QuorvanHook/Hook.h"

namespace quorvan::hook {
namespace {

using Json = nlohmann::ordered_json;

std::optional<std::string> nonBlank(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  const auto& s = it->get_ref<const std::string&>();
  if (text::trimmed(s, text::Trim::whiteSpace).empty()) return std::nullopt;
  return s;
}

std::optional<Json> object(std::string_view input) {
  Json event = Json::parse(input.begin(), input.end(), nullptr, false);
  if (event.is_discarded() || !event.is_object()) return std::nullopt;
  return event;
}

std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::optional<std::string> parentTag(const Json& event) {
  if (event.empty()) return std::nullopt;
  auto name = event.find("tool_name");
  if (name == event.end() || !name->is_string() || *name != "Task") return std::nullopt;
  auto toolInput = event.find("tool_input");
  if (toolInput == event.end() || !toolInput->is_object() || toolInput->empty()) return std::nullopt;
  auto prompt = toolInput->find("prompt");
  if (prompt == toolInput->end() || !prompt->is_string()) return std::nullopt;
  const auto session = nonBlank(event, "session_id");
  if (!session) return std::nullopt;
  Json rewritten = *toolInput;
  rewritten["prompt"] = prompt->get<std::string>() + "\n\n[qv-parent:" + *session + "]";
  return dump(Json{{"updated_input", rewritten}});
}

template <class Answer>
int serveWith(const Environment& environment, Answer answer) {
  FailOpenBelt::arm(std::string("{}"), Hook::kWatchdogSeconds);
  if (auto it = environment.find("QUORVAN_HOOK_STACK_OVERFLOW_FOR_TESTS"); it != environment.end() && it->second == "1")
    StackOverflowProbe::recurse(0);
  std::string reply = "{}";
  const auto input = StandardInput::readCapped(
      StandardInput::kMaxBytes, monotonicNanos() + static_cast<std::int64_t>(Hook::kDeadlineSeconds * 1e9));
  if (input && !input->overflowed && !input->head.empty())
    if (auto stamped = answer(input->head)) reply = *stamped;
  FailOpenBelt::beginReply();
  Hook::print(reply);
  FailOpenBelt::markAnswered();
  return 0;
}

}  // namespace

namespace SubagentStamp {

std::optional<std::string> answer(std::string_view input) {
  auto event = object(input);
  if (!event) return std::nullopt;
  auto name = event->find("tool_name");
  if (name == event->end() || !name->is_string() || name->get_ref<const std::string&>().rfind("mcp__quorvan__", 0) != 0)
    return std::nullopt;
  auto toolInput = event->find("tool_input");
  if (toolInput == event->end() || !toolInput->is_object()) return std::nullopt;
  const auto agent = nonBlank(*event, "agent_id");
  if (!agent) return std::nullopt;
  Json rewritten = *toolInput;
  rewritten["_quorvan_subagent"] = *agent;
  return dump(Json{{"hookSpecificOutput", {{"hookEventName", "PreToolUse"}, {"updatedInput", rewritten}}}});
}

int serve(const Environment& environment) { return serveWith(environment, answer); }

}  // namespace SubagentStamp

namespace SessionStamp {

std::optional<std::string> answer(std::string_view input) {
  auto event = object(input);
  if (!event) return std::nullopt;
  auto name = event->find("tool_name");
  if (name == event->end() || !name->is_string()) return std::nullopt;
  const auto& tool = name->get_ref<const std::string&>();
  if (tool == "Task") return parentTag(*event);
  if (tool != "MCP:grab" && tool != "MCP:memory_add" && tool != "MCP:meeting_get") return std::nullopt;
  auto toolInput = event->find("tool_input");
  if (toolInput == event->end() || !toolInput->is_object()) return std::nullopt;
  const auto session = nonBlank(*event, "session_id");
  if (!session) return std::nullopt;
  Json rewritten = *toolInput;
  rewritten["_quorvan_session"] = *session;
  return dump(Json{{"updated_input", rewritten}});
}

int serve(const Environment& environment) { return serveWith(environment, answer); }

}  // namespace SessionStamp
}  // namespace quorvan::hook
