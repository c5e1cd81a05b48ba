#include "QuorvanEngine/Transcribe/DiarizeReport.h"

#include <nlohmann/json.hpp>

#include "QuorvanEngine/Transcribe/HelperReportJson.h"

namespace quorvan::engine {

namespace {

using nlohmann::json;
using namespace HelperReportJson;

}  // namespace

std::optional<DiarizeReport> DiarizeReport::decode(std::string_view text) {
  const json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  try {
    DiarizeReport report;
    for (const auto& span : array(required(doc, "buckets")))
      report.buckets.push_back(
          {string(required(span, "bucketId")), number(required(span, "start")), number(required(span, "end"))});
    report.processedSeconds = number(required(doc, "processed_seconds"));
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
