#include "QuorvanEngine/Moment/WindowID.h"

#include "QuorvanFoundations/Json.h"

namespace quorvan::engine {

std::string WindowID::description() const { return "win:" + bundle + ":" + std::to_string(number); }

void toJson(Json& out, const WindowID& v) {
  out = Json::object();
  json::put(out, "bundle", v.bundle);
  json::put(out, "number", v.number);
}

void fromJson(const JsonIn& in, WindowID& v) {
  in.expectObject();
  v.bundle = in.req<std::string>("bundle");
  v.number = in.req<std::int64_t>("number");
}

void toJson(Json& out, const Rect& v) {
  out = Json::object();
  json::put(out, "x", v.x);
  json::put(out, "y", v.y);
  json::put(out, "width", v.width);
  json::put(out, "height", v.height);
}

void fromJson(const JsonIn& in, Rect& v) {
  in.expectObject();
  v.x = in.req<double>("x");
  v.y = in.req<double>("y");
  v.width = in.req<double>("width");
  v.height = in.req<double>("height");
}

}  // namespace quorvan::engine
