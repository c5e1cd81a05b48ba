#include "QuorvanEngine/Refs/RepoIdentity.h"

#include "QuorvanFoundations/Json.h"

namespace quorvan::engine {

void toJson(Json& out, const RepoSlug& v) {
  out = Json::object();
  json::put(out, "host", v.host);
  json::put(out, "org", v.org);
  json::put(out, "name", v.name);
  json::put(out, "path", v.path);
}

void fromJson(const JsonIn& in, RepoSlug& v) {
  in.expectObject();
  v.host = in.req<std::string>("host");
  v.org = in.req<std::string>("org");
  v.name = in.req<std::string>("name");
  v.path = in.req<std::string>("path");
}

}  // namespace quorvan::engine
