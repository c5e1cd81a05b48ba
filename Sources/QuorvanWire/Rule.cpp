#include "QuorvanWire/Rule.h"

#include "QuorvanFoundations/Json.h"

namespace quorvan::wire {

void toJson(Json& out, const Rule& v) {
  out = Json::object();
  json::put(out, "id", v.id);
  json::put(out, "kind", v.kind);
  json::put(out, "value", v.value);
  json::put(out, "tier", v.tier);
  json::put(out, "origin", v.origin);
  json::put(out, "enabled", v.enabled);
}

void fromJson(const JsonIn& in, Rule& v) {
  // Every member is required; none has a default.
  v.id = in.req<std::string>("id");
  v.kind = in.req<RuleKind>("kind");
  v.value = in.req<std::string>("value");
  v.tier = in.req<RuleTier>("tier");
  v.origin = in.req<RuleOrigin>("origin");
  v.enabled = in.req<bool>("enabled");
}

}  // namespace quorvan::wire
