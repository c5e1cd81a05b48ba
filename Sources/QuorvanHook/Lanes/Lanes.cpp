#include "QuorvanHook/Lanes/Lanes.h"

#include <algorithm>

#include "QuorvanFoundations/Text.h"

namespace quorvan::hook {

using nlohmann::json;

std::int64_t Deadline::elapsedMilliseconds() const { return (monotonicNanos() - startNanos) / 1'000'000; }

double Deadline::remaining() const {
  const double left = seconds - static_cast<double>(monotonicNanos() - startNanos) / 1e9;
  return left > 0 ? left : 0;
}

namespace {

const json* metaValue(const MCPReply& reply, const char* key) {
  if (!reply.meta.is_object()) return nullptr;
  auto it = reply.meta.find(key);
  return it == reply.meta.end() ? nullptr : &*it;
}

std::optional<std::string> metaString(const MCPReply& reply, const char* key) {
  const json* v = metaValue(reply, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// An integer that is neither a boolean nor a floating-point value.
std::optional<std::int64_t> integer(const json* value) {
  if (!value || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned() && value->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
    return std::nullopt;
  return value->get<std::int64_t>();
}

void addScope(json& args, const HookInput& input) {
  if (input.cwd) args["cwd"] = *input.cwd;
  if (input.sessionID) args["session_id"] = *input.sessionID;
  if (input.transcriptPath) args["transcript_path"] = *input.transcriptPath;
}

}  // namespace

namespace RulesLane {

std::optional<std::int64_t> validSpan(const json* value) {
  auto n = integer(value);
  if (!n || *n < 1) return std::nullopt;
  return n;
}

json arguments(const HookInput& input, bool cardMode, std::optional<std::int64_t> cardCeiling,
               std::optional<std::int64_t> cardHeadCeiling) {
  json args = json::object();
  addScope(args, input);
  if (cardMode) {
    args["card"] = true;
    if (cardCeiling) args["card_ceiling"] = *cardCeiling;
    if (cardHeadCeiling) args["card_head_ceiling"] = *cardHeadCeiling;
  }
  return args;
}

LaneOutcome interpret(const MCPReply& reply, bool cardMode) {
  LaneOutcome out;
  if (reply.failure) {
    out.fields = {"rules=MISS:" + *reply.failure};
    out.declineFast = reply.declineFast;
    return out;
  }
  const auto kind = metaString(reply, "quorvan/replyKind");
  const auto lane = metaString(reply, "quorvan/rulesLane");
  std::optional<std::string> cardField;
  if (cardMode) {
    if (lane != "card") cardField = "card=miss";
    else if (metaString(reply, "quorvan/card") == "pointer") cardField = "card=pointer";
    else cardField = "card=1";
  }
  if (kind == "empty") {
    out.fields = {"rules=0"};
  } else if (kind == "rules" && reply.text && !reply.text->empty()) {
    out.block = reply.text;
    out.indexSpan = validSpan(metaValue(reply, "quorvan/indexSpan"));
    out.fields = {"rules=1"};
  } else {
    out.fields = {"rules=MISS:no-kind"};
    return out;
  }
  if (cardField) out.fields.push_back(*cardField);
  return out;
}

LaneOutcome run(const HookInput& input, bool cardMode, std::optional<std::int64_t> cardCeiling,
                std::optional<std::int64_t> cardHeadCeiling, const MCPClient& client, const Deadline& deadline) {
  const double leash = std::min(deadline.remaining(), kLeashCap);
  if (!(leash > 0)) return interpret(MCPReply{{}, nlohmann::json::object(), "timeout", false}, cardMode);
  return interpret(client.call("rules_get", arguments(input, cardMode, cardCeiling, cardHeadCeiling), leash),
                   cardMode);
}

}  // namespace RulesLane

namespace MemoryLane {

std::optional<std::int64_t> validCount(const json* value) {
  auto n = integer(value);
  if (!n || *n < 1 || *n > 999) return std::nullopt;
  return n;
}

std::optional<std::vector<std::int64_t>> validSpans(const json* value, std::int64_t count) {
  if (!value || !value->is_array() || static_cast<std::int64_t>(value->size()) != count) return std::nullopt;
  std::vector<std::int64_t> spans;
  for (const auto& v : *value) {
    auto n = integer(&v);
    if (!n || *n < 1) return std::nullopt;
    spans.push_back(*n);
  }
  return spans;
}

std::optional<std::string> validMiss(const json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  const auto& s = value->get_ref<const std::string&>();
  if (s.empty() || s.size() > 32) return std::nullopt;  // ASCII only, so bytes are characters
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'))
      return std::nullopt;
  return s;
}

std::optional<std::string> validFenced(const json* value, std::string_view tag) {
  if (!value || !value->is_string()) return std::nullopt;
  const auto& s = value->get_ref<const std::string&>();
  if (text::trimmed(s, text::Trim::whiteSpace).empty()) return std::nullopt;
  if (s.compare(0, tag.size(), tag) != 0) return std::nullopt;
  return s;
}

json arguments(const HookInput& input) {
  json args = json::object();
  args["prompt"] = input.prompt;
  addScope(args, input);
  return args;
}

LaneOutcome interpret(const MCPReply& reply) {
  LaneOutcome out;
  if (reply.failure) {
    out.fields = {"cards=MISS:" + *reply.failure};
    return out;
  }
  std::optional<std::string> shortcutField;
  if (auto block = validFenced(metaValue(reply, "quorvan/shortcut"), "<quorvan-shortcut>")) {
    out.shortcut = block;
    shortcutField = "shortcut=1";
  } else if (auto miss = validMiss(metaValue(reply, "quorvan/shortcutMiss"))) {
    shortcutField = "shortcut=MISS:" + *miss;
  }
  out.justEnded = validFenced(metaValue(reply, "quorvan/now"), "<quorvan-now>");
  const auto kind = metaString(reply, "quorvan/replyKind");
  const auto count = validCount(metaValue(reply, "quorvan/cardCount"));
  if (kind == "empty") {
    out.fields = {"cards=0"};
  } else if (kind == "cards" && reply.text && !reply.text->empty() && count) {
    out.block = reply.text;
    out.cardCount = count;
    out.cardSpans = validSpans(metaValue(reply, "quorvan/cardSpans"), *count);
    out.fields = {"cards=" + std::to_string(*count)};
  } else {
    out.fields = {"cards=MISS:no-kind"};
  }
  if (shortcutField) out.fields.push_back(*shortcutField);
  return out;
}

LaneOutcome run(const HookInput& input, const MCPClient& client, const Deadline& deadline) {
  // The prompt is serialised only when there is time left to send it.
  const double leash = deadline.remaining();
  if (!(leash > 0)) return interpret(MCPReply{{}, nlohmann::json::object(), "timeout", false});
  return interpret(client.call("memory_get_relevant", arguments(input), leash));
}

}  // namespace MemoryLane
}  // namespace quorvan::hook
