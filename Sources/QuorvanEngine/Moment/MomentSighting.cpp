#include "QuorvanEngine/Moment/MomentSighting.h"

#include "QuorvanFoundations/Json.h"

namespace quorvan::engine {

void toJson(Json& out, const MomentSighting& v) {
  out = Json::object();
  json::put(out, "name", v.name);
  json::put(out, "strongID", v.strongID);
  json::put(out, "slot", v.slot);
}

void fromJson(const JsonIn& in, MomentSighting& v) {
  in.expectObject();
  v.name = in.req<std::string>("name");
  v.strongID = in.opt<std::string>("strongID");
  v.slot = in.req<std::string>("slot");
}

}  // namespace quorvan::engine
