#include "QuorvanEngine/Moment/Moment.h"

#include "QuorvanFoundations/Json.h"

namespace quorvan::engine {

void toJson(Json& out, const Moment& v) {
  out = Json::object();
  json::put(out, "id", v.id);
  json::put(out, "at", v.at);
  json::put(out, "window", v.window);
  json::put(out, "sub", v.sub);
  json::put(out, "app", v.app);
  json::put(out, "bundleID", v.bundleID);
  json::put(out, "kind", v.kind);
  json::put(out, "title", v.title);
  json::put(out, "titleSource", v.titleSource);
  json::put(out, "sequence", v.sequence);
  json::put(out, "frame", v.frame);
  json::put(out, "route", v.route);
  json::put(out, "dwellAttended", v.dwellAttended);
  json::put(out, "dwellAI", v.dwellAI);
  json::put(out, "dwellActive", v.dwellActive);
  json::put(out, "aiProc", v.aiProc);
  json::put(out, "focusState", v.focusState);
  json::put(out, "rect", v.rect);
  json::put(out, "minedTitle", v.minedTitle);
}

void fromJson(const JsonIn& in, Moment& v) {
  in.expectObject();
  v.id = in.req<std::int64_t>("id");
  v.at = in.req<Instant>("at");
  v.window = in.req<WindowID>("window");
  v.sub = in.opt<Sub>("sub");
  v.app = in.req<std::string>("app");
  v.bundleID = in.opt<std::string>("bundleID");
  v.kind = in.req<Moment::Kind>("kind");
  v.title = in.req<std::string>("title");
  v.titleSource = in.req<Moment::TitleSource>("titleSource");
  v.sequence = in.opt<Sequence>("sequence");
  v.frame = in.opt<std::string>("frame");
  v.route = in.req<Moment::Route>("route");
  v.dwellAttended = in.req<std::int64_t>("dwellAttended");
  v.dwellAI = in.req<std::int64_t>("dwellAI");
  v.dwellActive = in.req<std::int64_t>("dwellActive");
  v.aiProc = in.req<bool>("aiProc");
  v.focusState = in.req<Moment::FocusState>("focusState");
  v.rect = in.opt<Rect>("rect");
  v.minedTitle = in.opt<std::string>("minedTitle");
}

}  // namespace quorvan::engine
