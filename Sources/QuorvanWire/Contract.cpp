#include "QuorvanWire/Contract.h"

#include <array>

#include "QuorvanFoundations/Json.h"

namespace quorvan::wire {

// ---- filter values and pairs ------------------------------------------------------------

void toJson(Json& out, const FilterValue& v) {
  std::visit([&](const auto& x) { json::toJson(out, x); }, v.value);
}

void fromJson(const JsonIn& in, FilterValue& v) {
  // Order matters: a boolean first, then any number, then a text; a text that
  // spells a number or a boolean stays a text. No coercion either way.
  const Json& j = in.value();
  if (j.is_boolean())
    v.value = j.get<bool>();
  else if (j.is_number())
    v.value = j.get<double>();
  else if (j.is_string())
    v.value = j.get<std::string>();
  else
    in.fail(std::string(kFilterValueNotScalar));
}

void toJson(Json& out, const FilterPair& v) {
  out = Json::object();
  json::put(out, "key", v.key);
  json::put(out, "value", v.value);
}

void fromJson(const JsonIn& in, FilterPair& v) {
  v.key = in.req<std::string>("key");
  v.value = in.req<FilterValue>("value");
}

// ---- read requests ----------------------------------------------------------------------

void toJson(Json& out, const ScreenRef& v) {
  out = Json::object();
  json::put(out, "moment", v.moment);
  json::put(out, "window", v.window);
}

void fromJson(const JsonIn& in, ScreenRef& v) {
  v.moment = in.req<std::int64_t>("moment");
  v.window = in.opt<std::string>("window");
}

namespace {

template <class V>
std::string_view verbOf(const V& v) {
  return std::visit([](const auto& c) { return std::decay_t<decltype(c)>::verb; }, v);
}

// One read parameter: optionals are absent when missing or null, booleans false,
// everything else required.
template <class T>
void readParameter(const JsonIn& in, std::string_view key, T& out) {
  if constexpr (json::IsOptional<T>::value)
    out = in.opt<typename T::value_type>(key);
  else if constexpr (std::is_same_v<T, bool>)
    out = in.get<bool>(key, false);
  else
    out = in.req<T>(key);
}

template <class C>
void readParameters(const JsonIn& in, C& c) {
  C::fields(c, [&](std::string_view key, auto& member) { readParameter(in, key, member); });
}

// textBrowse alone has defaults: "scopes" (or the single "scope" older clients
// send) and "filters" default to empty lists, "offset" to 0. Its reading order
// puts the scopes first.
void readParameters(const JsonIn& in, ReadRequest::TextBrowse& c) {
  if (in.has("scopes")) {
    c.scopes = in.req<std::vector<std::string>>("scopes");
  } else {
    auto scope = in.opt<std::string>("scope");
    c.scopes = scope ? std::vector<std::string>{*scope} : std::vector<std::string>{};
  }
  c.term = in.opt<std::string>("term");
  c.type = in.opt<std::string>("type");
  c.limit = in.opt<std::int64_t>("limit");
  c.kind = in.opt<std::string>("kind");
  c.order = in.opt<std::string>("order");
  c.filters = in.get<std::vector<FilterPair>>("filters", {});
  c.offset = in.get<std::int64_t>("offset", 0);
}

template <class C>
ReadRequest::Value readCase(const JsonIn& payload) {
  C c{};
  // A case without parameters never looks at its value: {}, null, 5 all read.
  if constexpr (!std::is_empty_v<C>) {
    payload.expectObject();
    readParameters(payload, c);
  }
  return c;
}

using CaseReader = ReadRequest::Value (*)(const JsonIn&);

template <std::size_t... I>
constexpr auto makeReadTable(std::index_sequence<I...>) {
  return std::array<std::pair<std::string_view, CaseReader>, sizeof...(I)>{
      {{std::variant_alternative_t<I, ReadRequest::Value>::caseName,
        &readCase<std::variant_alternative_t<I, ReadRequest::Value>>}...}};
}

constexpr auto kReadCases = makeReadTable(std::make_index_sequence<std::variant_size_v<ReadRequest::Value>>{});

// ["a", "b"]: each key quoted, a quote or a backslash inside escaped.
std::string quotedKeys(const Json& object) {
  std::string out = "[";
  bool first = true;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (!first) out += ", ";
    first = false;
    out += '"';
    for (char ch : it.key()) {
      if (ch == '"' || ch == '\\') out += '\\';
      out += ch;
    }
    out += '"';
  }
  return out + "]";
}

}  // namespace

ReadRequest::ReadRequest(const ReadRequest&) = default;
ReadRequest::ReadRequest(ReadRequest&&) noexcept = default;
ReadRequest& ReadRequest::operator=(const ReadRequest&) = default;
ReadRequest& ReadRequest::operator=(ReadRequest&&) noexcept = default;
ReadRequest::~ReadRequest() = default;
bool ReadRequest::operator==(const ReadRequest&) const = default;

ControlRequest::ControlRequest(const ControlRequest&) = default;
ControlRequest::ControlRequest(ControlRequest&&) noexcept = default;
ControlRequest& ControlRequest::operator=(const ControlRequest&) = default;
ControlRequest& ControlRequest::operator=(ControlRequest&&) noexcept = default;
ControlRequest::~ControlRequest() = default;
bool ControlRequest::operator==(const ControlRequest&) const = default;

NotesRequest::NotesRequest(const NotesRequest&) = default;
NotesRequest::NotesRequest(NotesRequest&&) noexcept = default;
NotesRequest& NotesRequest::operator=(const NotesRequest&) = default;
NotesRequest& NotesRequest::operator=(NotesRequest&&) noexcept = default;
NotesRequest::~NotesRequest() = default;
bool NotesRequest::operator==(const NotesRequest&) const = default;

GatewayRequest::GatewayRequest(const GatewayRequest&) = default;
GatewayRequest::GatewayRequest(GatewayRequest&&) noexcept = default;
GatewayRequest& GatewayRequest::operator=(const GatewayRequest&) = default;
GatewayRequest& GatewayRequest::operator=(GatewayRequest&&) noexcept = default;
GatewayRequest::~GatewayRequest() = default;
bool GatewayRequest::operator==(const GatewayRequest&) const = default;

std::string_view ReadRequest::verb() const { return verbOf(value); }

std::string_view ReadRequest::caseName() const { return json::caseName(value); }

void toJson(Json& out, const ReadRequest& v) { out = json::encodeUnion(v.value); }

void fromJson(const JsonIn& in, ReadRequest& v) {
  in.expectObject();
  const Json& object = in.value();
  if (object.size() != 1) in.fail("ReadRequest expects exactly one case key, got " + quotedKeys(object));
  const std::string& key = object.begin().key();
  for (const auto& [name, reader] : kReadCases) {
    if (name == key) {
      v.value = reader(in.at(key));
      return;
    }
  }
  in.fail("Unknown ReadRequest case: " + key);
}

// ---- control and notes requests ---------------------------------------------------------

std::string_view ControlRequest::verb() const { return verbOf(value); }

void toJson(Json& out, const ControlRequest& v) { out = json::encodeUnion(v.value); }

void fromJson(const JsonIn& in, ControlRequest& v) { v.value = json::decodeUnion<ControlRequest::Value>(in); }

std::string_view NotesRequest::verb() const { return verbOf(value); }

const std::vector<std::string_view>& NotesRequest::allVerbs() {
  static const std::vector<std::string_view> verbs = [] {
    std::vector<std::string_view> out;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((std::is_same_v<std::variant_alternative_t<I, Value>, ScopeBoard>
            ? void()
            : out.push_back(std::variant_alternative_t<I, Value>::verb)),
       ...);
    }(std::make_index_sequence<std::variant_size_v<Value>>{});
    return out;
  }();
  return verbs;
}

void toJson(Json& out, const NotesRequest& v) { out = json::encodeUnion(v.value); }

void fromJson(const JsonIn& in, NotesRequest& v) { v.value = json::decodeUnion<NotesRequest::Value>(in); }

// ---- the envelope -----------------------------------------------------------------------

WireContract::Verdict WireContract::verdict(std::int64_t ours, std::optional<std::int64_t> daemon) {
  return daemon && *daemon != ours ? Verdict::mismatch : Verdict::admitted;
}

namespace {

constexpr std::array<std::string_view, 4> kEnvelopeCases{"read", "control", "notes", "diagnostic"};

}  // namespace

std::string_view GatewayRequest::verb() const {
  return std::visit([](const auto& r) { return r.verb(); }, value);
}

std::string_view GatewayRequest::toolName() const {
  if (const auto* read = std::get_if<ReadRequest>(&value)) {
    if (std::holds_alternative<ReadRequest::Recall>(read->value)) return "search";
    if (std::holds_alternative<ReadRequest::Primed>(read->value)) return "memory_get_relevant";
  }
  return verb();
}

void toJson(Json& out, const GatewayRequest& v) {
  Json payload = Json::object();
  std::visit([&](const auto& r) { json::put(payload, "_0", r); }, v.value);
  out = Json::object();
  out[std::string(kEnvelopeCases[v.value.index()])] = std::move(payload);
}

void fromJson(const JsonIn& in, GatewayRequest& v) {
  auto [name, payload] = in.oneCase(kEnvelopeCases);
  payload.expectObject();
  JsonIn inner = payload.at("_0");
  if (name == "read")
    v.value = inner.as<ReadRequest>();
  else if (name == "control")
    v.value = inner.as<ControlRequest>();
  else if (name == "notes")
    v.value = inner.as<NotesRequest>();
  else
    v.value = inner.as<DiagnosticRequest>();
}

// ---- events -------------------------------------------------------------------------------

void toJson(Json& out, const GatewayEvent& v) { out = json::encodeUnion(v.value); }

void fromJson(const JsonIn& in, GatewayEvent& v) { v.value = json::decodeUnion<GatewayEvent::Value>(in); }

}  // namespace quorvan::wire

std::size_t std::hash<quorvan::wire::FilterValue>::operator()(const quorvan::wire::FilterValue& v) const noexcept {
  std::size_t h = std::hash<std::size_t>{}(v.value.index());
  std::size_t p = std::visit(
      [](const auto& x) -> std::size_t {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, double>) return std::hash<double>{}(x == 0 ? 0.0 : x);
        else return std::hash<T>{}(x);
      },
      v.value);
  return h ^ (p + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}
