#include "QuorvanEngine/Distil/Chapters/DistChapter.h"

#include "QuorvanFoundations/Json.h"

namespace quorvan::engine {

void toJson(Json& out, const TitleState::Pending&) { out = Json::object(); }
void fromJson(const JsonIn&, TitleState::Pending&) {}
void toJson(Json& out, const TitleState::Titled& v) {
  out = Json::object();
  json::put(out, "_0", v.title);
}
void fromJson(const JsonIn& in, TitleState::Titled& v) { v.title = in.req<std::string>("_0"); }
void toJson(Json& out, const TitleState& v) { out = json::encodeUnion(v.value); }
void fromJson(const JsonIn& in, TitleState& v) {
  v.value = json::decodeUnion<std::variant<TitleState::Pending, TitleState::Titled>>(in);
}

void toJson(Json& out, const DistChapter& v) {
  out = Json::object();
  json::put(out, "id", v.id);
  json::put(out, "momentIDs", v.momentIDs);
  json::put(out, "kind", v.kind);
  json::put(out, "start", v.start);
  json::put(out, "end", v.end);
  json::put(out, "sealed", v.sealed);
  json::put(out, "titleState", v.titleState);
  json::put(out, "links", v.links);
  json::put(out, "dwell", v.dwell);
}

void fromJson(const JsonIn& in, DistChapter& v) {
  in.expectObject();
  v.id = in.req<std::string>("id");
  v.momentIDs = in.req<std::vector<std::int64_t>>("momentIDs");
  v.kind = in.req<ChapterKind>("kind");
  v.start = in.req<Instant>("start");
  v.end = in.req<Instant>("end");
  v.sealed = in.req<bool>("sealed");
  v.titleState = in.req<TitleState>("titleState");
  v.links = in.req<std::vector<std::string>>("links");
  v.dwell = in.req<std::int64_t>("dwell");
}

}  // namespace quorvan::engine
