#include "QuorvanEngine/Transcribe/DiarizeReport.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace quorvan::engine {

namespace {

using nlohmann::json;
struct Unreadable {};

const json& field(const json& object, const char* key) {
  if (!object.is_object()) throw Unreadable{};
  const auto it = object.find(key);
  if (it == object.end()) throw Unreadable{};
  return *it;
}

double number(const json& v) {
  if (!v.is_number()) throw Unreadable{};
  const double d = v.get<double>();
  if (!std::isfinite(d)) throw Unreadable{};
  return d;
}

}  // namespace

std::optional<DiarizeReport> DiarizeReport::decode(std::string_view text) {
  const json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  try {
    DiarizeReport report;
    const json& buckets = field(doc, "buckets");
    if (!buckets.is_array()) throw Unreadable{};
    for (const auto& span : buckets) {
      const json& id = field(span, "bucketId");
      if (!id.is_string()) throw Unreadable{};
      report.buckets.push_back({id.get<std::string>(), number(field(span, "start")), number(field(span, "end"))});
    }
    report.processedSeconds = number(field(doc, "processed_seconds"));
    return report;
  } catch (const Unreadable&) {
    return std::nullopt;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

std::string DiarizeReport::encode() const {
  nlohmann::ordered_json spans = nlohmann::ordered_json::array();
  for (const auto& s : buckets) spans.push_back({{"bucketId", s.bucketId}, {"start", s.start}, {"end", s.end}});
  return nlohmann::ordered_json{{"buckets", std::move(spans)}, {"processed_seconds", processedSeconds}}.dump();
}

}  // namespace quorvan::engine
