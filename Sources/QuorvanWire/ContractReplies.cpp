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

}  // namespace reply

void toJson(Json& out, const GatewayResponse& v) { out = json::encodeUnion(v.value); }

void fromJson(const JsonIn& in, GatewayResponse& v) { v.value = json::decodeUnion<GatewayResponse::Value>(in); }

GatewayResponse::GatewayResponse(const GatewayResponse&) = default;
GatewayResponse::GatewayResponse(GatewayResponse&&) noexcept = default;
GatewayResponse& GatewayResponse::operator=(const GatewayResponse&) = default;
GatewayResponse& GatewayResponse::operator=(GatewayResponse&&) noexcept = default;
GatewayResponse::~GatewayResponse() = default;
bool operator==(const GatewayResponse&, const GatewayResponse&) = default;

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
