// The reply union: its cases' JSON, the payload the gateway sends and the reply
// a client makes of it.
#include "QuorvanWire/ContractReplies.h"

#include "QuorvanFoundations/Json.h"

namespace quorvan::wire {

using json::put;

namespace reply {

template <class T>
void toJson(Json& out, const Unlabelled<T>& v) {
  out = Json::object();
  put(out, "_0", v.value);  // an absent optional leaves the object empty
}

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
void fromJson(const JsonIn& in, Unlabelled<T>& v) {
  if constexpr (IsOptional<T>::value)
    v.value = in.opt<typename T::value_type>("_0");  // missing or null: the case without its value
  else
    v.value = in.req<T>("_0");
}

void toJson(Json& out, const KindCards& v) {
  out = Json::object();
  put(out, "scope", v.scope);
  put(out, "cards", v.cards);
}

void fromJson(const JsonIn& in, KindCards& v) {
  v.scope = in.req<std::string>("scope");
  v.cards = in.req<std::vector<Card>>("cards");
}

void toJson(Json& out, const KindTypes& v) {
  out = Json::object();
  put(out, "scope", v.scope);
  put(out, "types", v.types);
}

void fromJson(const JsonIn& in, KindTypes& v) {
  v.scope = in.req<std::string>("scope");
  v.types = in.req<std::vector<KindCount>>("types");
}

void toJson(Json& out, const Primed& v) {
  out = Json::object();
  put(out, "_0", v.cards);
  put(out, "distilled", v.distilled);
  put(out, "shortcut", v.shortcut);
  put(out, "justEnded", v.justEnded);
}

void fromJson(const JsonIn& in, Primed& v) {
  v.cards = in.req<std::vector<PrimeCard>>("_0");
  v.distilled = in.req<bool>("distilled");
  v.shortcut = in.opt<ShortcutInjection>("shortcut");
  v.justEnded = in.opt<MeetingJustEnded>("justEnded");
}

void toJson(Json& out, const RulesCard& v) {
  out = Json::object();
  put(out, "scope", v.scope);
  put(out, "announce", v.announce);
  put(out, "card", v.card);
  put(out, "note", v.note);
  put(out, "onboarding", v.onboarding);
  put(out, "pointer", v.pointer);
}

void fromJson(const JsonIn& in, RulesCard& v) {
  v.scope = in.req<std::string>("scope");
  v.announce = in.opt<bool>("announce");
  v.card = in.req<std::string>("card");
  v.note = in.opt<std::string>("note");
  v.onboarding = in.opt<std::string>("onboarding");
  v.pointer = in.opt<std::string>("pointer");
}

void toJson(Json& out, const Presence& v) {
  out = Json::object();
  put(out, "_0", v.presence);
  put(out, "app", v.app);
}

void fromJson(const JsonIn& in, Presence& v) {
  v.presence = in.req<DayPresence>("_0");
  v.app = in.opt<std::string>("app");
}

void toJson(Json& out, const Image& v) {
  out = Json::object();
  put(out, "base64", v.base64);
  put(out, "mimeType", v.mimeType);
}

void fromJson(const JsonIn& in, Image& v) {
  v.base64 = in.req<std::string>("base64");
  v.mimeType = in.req<std::string>("mimeType");
}

void toJson(Json& out, const NoteID& v) {
  out = Json::object();
  put(out, "_0", v.id);
  put(out, "echo", v.echo);
}

void fromJson(const JsonIn& in, NoteID& v) {
  v.id = in.req<std::string>("_0");
  v.echo = in.opt<std::vector<std::string>>("echo");
}

void toJson(Json& out, const Unimplemented& v) {
  out = Json::object();
  put(out, "verb", v.verb);
}

void fromJson(const JsonIn& in, Unimplemented& v) { v.verb = in.req<std::string>("verb"); }

void toJson(Json& out, const Failure& v) {
  out = Json::object();
  put(out, "message", v.message);
}

void fromJson(const JsonIn& in, Failure& v) { v.message = in.req<std::string>("message"); }

}  // namespace reply

void toJson(Json& out, const GatewayResponse& v) { out = json::encodeUnion(v.value); }

void fromJson(const JsonIn& in, GatewayResponse& v) { v.value = json::decodeUnion<GatewayResponse::Value>(in); }

std::string_view GatewayResponse::caseName() const { return json::caseName(value); }

GatewayResponse GatewayResponse::heicImage(const Bytes& picture) {
  return reply::Image{base64Encode(picture.data), std::string(heicMimeType)};
}

std::string GatewayResponse::updated(std::string_view text) {
  std::string out = "Updated ";
  out += text;
  out += '.';
  return out;
}

std::string GatewayResponse::withTrailing(std::string_view text, const std::optional<std::vector<std::string>>& lines) {
  std::string out(text);
  if (!lines) return out;
  for (const auto& line : *lines) {
    out += '\n';
    out += line;
  }
  return out;
}

std::string GatewayResponse::payload(const GatewayResponse& reply) {
  try {
    return json::encodeText(reply);
  } catch (const json::EncodeError&) {
    // JSON has no form for a number that is not finite; the client reads the
    // empty payload as a bad reply rather than receiving a half-written one.
    return {};
  }
}

GatewayResponse GatewayResponse::fromPayload(std::string_view payload) {
  try {
    return json::decodeText<GatewayResponse>(payload);
  } catch (const json::DecodeError&) {
  } catch (const std::exception&) {
    // Anything else a hostile payload might provoke (nesting too deep for the
    // parser, allocation failure) is a bad reply too, never a crash.
  }
  return failure(std::string(badReply));
}

}  // namespace quorvan::wire
