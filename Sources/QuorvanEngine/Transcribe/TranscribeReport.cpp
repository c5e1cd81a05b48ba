#include "QuorvanEngine/Transcribe/TranscribeReport.h"

#include <nlohmann/json.hpp>

#include "QuorvanEngine/Transcribe/HelperReportJson.h"

namespace quorvan::engine {

namespace {

using nlohmann::json;

using namespace HelperReportJson;

TranscribeWord readWord(const json& v) {
  object(v);
  return {number(required(v, "offset")), number(required(v, "end")), string(required(v, "word"))};
}

TranscribeRow readRow(const json& v) {
  object(v);
  TranscribeRow row{number(required(v, "offset")), string(required(v, "text")), std::nullopt};
  if (const json* words = optional(v, "words")) {
    row.words.emplace();
    for (const auto& w : array(*words)) row.words->push_back(readWord(w));
  }
  return row;
}

}  // namespace

std::optional<TranscribeReport> TranscribeReport::decode(std::string_view text) {
  const json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return std::nullopt;
  try {
    object(doc);
    TranscribeReport report;
    for (const auto& r : array(required(doc, "rows"))) report.rows.push_back(readRow(r));
    report.processedSeconds = number(required(doc, "processed_seconds"));
    if (const json* dropped = optional(doc, "mic_floor_dropped_seconds")) report.micFloorDroppedSeconds = number(*dropped);
    return report;
  } catch (const Unreadable&) {
    return std::nullopt;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

std::string TranscribeReport::encode() const {
  nlohmann::ordered_json rowsOut = nlohmann::ordered_json::array();
  for (const auto& row : rows) {
    nlohmann::ordered_json r{{"offset", row.offset}, {"text", row.text}};
    if (row.words) {
      auto words = nlohmann::ordered_json::array();
      for (const auto& w : *row.words) words.push_back({{"offset", w.offset}, {"end", w.end}, {"word", w.word}});
      r["words"] = std::move(words);
    }
    rowsOut.push_back(std::move(r));
  }
  nlohmann::ordered_json doc{{"rows", std::move(rowsOut)}, {"processed_seconds", processedSeconds}};
  if (micFloorDroppedSeconds) doc["mic_floor_dropped_seconds"] = *micFloorDroppedSeconds;
  return doc.dump();
}

}  // namespace quorvan::engine
