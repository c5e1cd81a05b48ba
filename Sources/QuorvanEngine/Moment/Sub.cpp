#include "QuorvanEngine/Moment/Sub.h"

#include "QuorvanFoundations/Json.h"
#include "QuorvanEngine/Moment/SessionRef.h"
#include "QuorvanEngine/Refs/Address.h"

namespace quorvan::engine {

std::optional<Sub> Sub::fromURL(std::string_view text) {
  auto c = Address::canonical(text);
  if (!c) return std::nullopt;
  return url(std::move(*c));
}

std::optional<Sub> Sub::fromSessionRef(std::string_view ref) {
  auto p = SessionRef::parse(ref);
  if (!p) return std::nullopt;
  return agent(std::move(p->tool), std::move(p->session));
}

std::optional<Sub> Sub::nonLane(const std::optional<Sub>& sub) {
  if (sub && sub->isLaneOnly()) return std::nullopt;
  return sub;
}

std::string_view Sub::kindName() const { return json::caseName(value); }

std::string Sub::description() const {
  struct Visitor {
    std::string operator()(const Url& u) const { return "url:" + u.value; }
    std::string operator()(const File& f) const { return "file:" + f.project + ":" + f.path; }
    std::string operator()(const Agent& a) const { return "agent:" + a.tool + ":" + a.session; }
    std::string operator()(const Cwd& c) const { return "cwd:" + c.value; }
  };
  return std::visit(Visitor{}, value);
}

std::optional<std::string> Sub::agentTool() const {
  if (auto* a = std::get_if<Agent>(&value)) return a->tool;
  return std::nullopt;
}

void toJson(Json& out, const Sub& v) { out = json::encodeUnion(v.value); }
void fromJson(const JsonIn& in, Sub& v) { v.value = json::decodeUnion<Sub::Value>(in); }

}  // namespace quorvan::engine

std::size_t std::hash<quorvan::engine::Sub>::operator()(const quorvan::engine::Sub& s) const noexcept {
  auto mix = [](std::size_t h, std::size_t v) { return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)); };
  std::hash<std::string> hs;
  std::size_t h = std::hash<std::size_t>{}(s.value.index());
  using quorvan::engine::Sub;
  if (auto* u = std::get_if<Sub::Url>(&s.value)) return mix(h, hs(u->value));
  if (auto* f = std::get_if<Sub::File>(&s.value)) return mix(mix(h, hs(f->project)), hs(f->path));
  if (auto* a = std::get_if<Sub::Agent>(&s.value)) return mix(mix(h, hs(a->tool)), hs(a->session));
  return mix(h, hs(std::get<Sub::Cwd>(s.value).value));
}
