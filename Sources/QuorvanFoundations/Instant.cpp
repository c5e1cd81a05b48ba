#include "QuorvanFoundations/Instant.h"

#include "QuorvanFoundations/Json.h"

namespace quorvan::engine {

void toJson(Json& out, const Instant& v) {
  out = Json::object();
  json::put(out, "seconds", v.seconds);
}

void fromJson(const JsonIn& in, Instant& v) { v.seconds = in.req<double>("seconds"); }

}  // namespace quorvan::engine
