#include "QuorvanEngine/Moment/Sequence.h"

#include <vector>

#include "QuorvanFoundations/Json.h"

namespace quorvan::engine {

std::string Sequence::description() const {
  if (auto* r = asRun()) return "run:" + r->tool + ":" + r->session;
  const auto& m = std::get<Meeting>(value);
  return "meeting:" + m.app + ":" + m.id;
}

std::optional<Sequence> Sequence::fromMeetingKey(std::string_view key) {
  // The same split as session refs: empty pieces skipped, the third keeps the rest.
  std::vector<std::string_view> pieces;
  std::size_t pos = 0;
  while (pieces.size() < 3) {
    if (pieces.size() == 2) {
      std::string_view rest = key.substr(pos);
      if (!rest.empty()) pieces.push_back(rest);
      break;
    }
    std::size_t colon = key.find(':', pos);
    std::string_view piece = key.substr(pos, colon == std::string_view::npos ? std::string_view::npos : colon - pos);
    if (!piece.empty()) pieces.push_back(piece);
    if (colon == std::string_view::npos) break;
    pos = colon + 1;
  }
  if (pieces.size() != 3 || pieces[0] != "meeting") return std::nullopt;
  return meeting(std::string(pieces[1]), std::string(pieces[2]));
}

void toJson(Json& out, const Sequence& v) { out = json::encodeUnion(v.value); }
void fromJson(const JsonIn& in, Sequence& v) { v.value = json::decodeUnion<Sequence::Value>(in); }

}  // namespace quorvan::engine

std::size_t std::hash<quorvan::engine::Sequence>::operator()(const quorvan::engine::Sequence& s) const noexcept {
  auto mix = [](std::size_t h, std::size_t v) { return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)); };
  std::size_t h = std::hash<bool>{}(s.isMeeting());
  if (auto* r = s.asRun()) {
    h = mix(h, std::hash<std::string>{}(r->tool));
    return mix(h, std::hash<std::string>{}(r->session));
  }
  const auto* m = s.asMeeting();
  h = mix(h, std::hash<std::string>{}(m->app));
  return mix(h, std::hash<std::string>{}(m->id));
}
