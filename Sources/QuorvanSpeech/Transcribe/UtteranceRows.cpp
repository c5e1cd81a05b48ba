#include "QuorvanSpeech/Transcribe/UtteranceRows.h"

#include "QuorvanFoundations/Text.h"

namespace quorvan::speech {

std::vector<TimedRow> timedUtteranceRows(const Recognition& result) {
  std::vector<TimedRow> rows;
  if (!result.words || result.words->empty()) {
    const auto text = text::trimmed(result.text, text::Trim::whiteSpace);
    if (!text.empty()) rows.push_back({0, std::numeric_limits<double>::infinity(), std::string(text), {}});
    return rows;
  }
  const auto& words = *result.words;
  std::vector<const RecognizedWord*> group;
  auto flush = [&] {
    if (group.empty()) return;
    std::string joined;
    for (const auto* w : group) {
      if (!joined.empty() || w != group.front()) joined += ' ';
      joined += w->text;
    }
    const auto text = text::trimmed(joined, text::Trim::spacesAndTabs);
    if (!text.empty()) {
      TimedRow row{group.front()->start, group.back()->end, std::string(text), {}};
      for (const auto* w : group) row.words.push_back({w->start, w->end, w->text});
      rows.push_back(std::move(row));
    }
    group.clear();
  };
  for (std::size_t i = 0; i < words.size(); ++i) {
    group.push_back(&words[i]);
    const bool last = i + 1 == words.size();
    if (last || words[i + 1].start - words[i].end > rowPauseSeconds || group.size() >= rowMaxWords) flush();
  }
  return rows;
}

engine::TranscribeRow reportRow(const TimedRow& row) {
  engine::TranscribeRow out{row.offset, row.text, std::nullopt};
  if (!row.words.empty()) out.words = row.words;
  return out;
}

}  // namespace quorvan::speech
