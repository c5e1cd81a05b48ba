#include "QuorvanEngine/Refs/Entity.h"

#include "QuorvanFoundations/Json.h"

namespace quorvan::engine {

void toJson(Json& out, const Entity& v) {
  out = Json::object();
  json::put(out, "id", v.id);
  json::put(out, "kind", v.kind);
  json::put(out, "name", v.name);
  json::put(out, "subKind", v.subKind);
  json::put(out, "locator", v.locator);
}

void fromJson(const JsonIn& in, Entity& v) {
  in.expectObject();
  v.id = in.req<std::string>("id");
  v.kind = in.req<EntityKind>("kind");
  v.name = in.req<std::string>("name");
  v.subKind = in.opt<std::string>("subKind");
  v.locator = in.opt<std::string>("locator");
}

}  // namespace quorvan::engine
