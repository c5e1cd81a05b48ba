#include "QuorvanEngine/Recall/QueryClass.h"

#include <sstream>

#include "QuorvanEngine/Recall/Anchor.h"

namespace quorvan::engine {

namespace QueryClasses {

std::string_view rawValue(QueryClass c) {
  switch (c) {
    case QueryClass::a: return "a";
    case QueryClass::b: return "b";
    case QueryClass::c: return "c";
    case QueryClass::d: return "d";
    case QueryClass::e: return "e";
    case QueryClass::f: return "f";
    case QueryClass::balanced: return "balanced";
  }
  return "balanced";
}

std::optional<QueryClass> fromRawValue(std::string_view raw) {
  for (auto c : allCases) {
    if (rawValue(c) == raw) return c;
  }
  return std::nullopt;
}

}  // namespace QueryClasses

std::string Anchor::description() const {
  if (const auto* e = std::get_if<Entity>(&value)) return "entity(\"" + e->id + "\")";
  if (const auto* s = std::get_if<Span>(&value)) {
    std::ostringstream out;
    out << "span(start: " << s->start.seconds << ", end: " << s->end.seconds << ")";
    return out.str();
  }
  return "none";
}

}  // namespace quorvan::engine
