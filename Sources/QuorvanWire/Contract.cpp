#include "QuorvanWire/Contract.h"

#include "QuorvanEngine/Foundations/Json.h"

namespace quorvan::wire {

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
