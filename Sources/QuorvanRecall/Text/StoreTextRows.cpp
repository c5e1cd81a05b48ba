#include "QuorvanRecall/Text/StoreTextRows.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan::recall {

void StoreTextRows::rows(TextKind kind, const Visitor& each) const {
  switch (kind) {
    case TextKind::memory: {
      if (!notes_) return;
      for (const auto& k : notes_->kindCounts(std::nullopt)) {
        for (const auto& note : notes_->notesByKind(k.kind, std::nullopt)) {
          each(TextKey::memory(note.id), {TextRows::memory(note)});
        }
      }
      return;
    }
    case TextKind::moment: {
      // Every moment's time and title, packed in the id order the store hands them in
      // and looked up by halving: a list of strings (and before it a map's node apiece)
      // cost several times the titles themselves over millions of moments.
      std::vector<std::int64_t> ids;
      std::vector<Instant> times;
      std::vector<std::uint64_t> titleEnds;  // title i is titleText[titleEnds[i - 1], titleEnds[i])
      std::string titleText;
      reader_->eachMomentTimeAndTitle([&](std::int64_t id, Instant at, std::string_view title) {
        ids.push_back(id);
        times.push_back(at);
        titleText.append(title);
        titleEnds.push_back(titleText.size());
      });
      std::vector<bool> titleUsed(ids.size(), false);
      const auto visit = [&](std::int64_t id, std::vector<TextRows::Slice> slices) {
        const auto at = std::lower_bound(ids.begin(), ids.end(), id);
        std::string text;
        Instant when(0);
        if (at != ids.end() && *at == id) {
          const auto i = static_cast<std::size_t>(at - ids.begin());
          when = times[i];
          if (!titleUsed[i]) {
            const auto from = i == 0 ? 0 : titleEnds[i - 1];
            text.assign(titleText, from, titleEnds[i] - from);
          }
          titleUsed[i] = true;
        }
        auto rows = TextRows::moment(id, when, text, slices);
        if (!rows.empty()) each(TextKey::moment(id), rows);
      };
      // The store's screen text comes a moment at a time and each moment's is let go
      // once its rows are made: the whole kind's text read at once was several times
      // what the visitor keeps of it.
      reader_->eachMomentSliceTexts([&](std::int64_t id, std::vector<std::string> texts) {
        std::vector<TextRows::Slice> slices;
        slices.reserve(texts.size());
        for (auto& t : texts) slices.push_back({static_cast<std::int64_t>(slices.size()), std::move(t)});
        visit(id, std::move(slices));
      });
      // Then the moments with a title and no slice text.
      for (std::size_t i = 0; i < ids.size(); ++i) {
        if (!titleUsed[i] && titleEnds[i] != (i == 0 ? 0 : titleEnds[i - 1])) visit(ids[i], {});
      }
      return;
    }
    case TextKind::meeting: {
      for (const auto& key : reader_->corpusMeetings()) {
        if (auto rows = meeting(key)) each(TextKey::meeting(key), *rows);
      }
      return;
    }
  }
}

std::optional<std::vector<TextRow>> StoreTextRows::meeting(const std::string& key) const {
  std::vector<TextRows::Line> lines;
  std::optional<engine::UtteranceCursor> after;
  for (;;) {
    const auto page = reader_->utterances(key, after, meetingPage);
    for (const auto& u : page) lines.push_back({u.rowid, u.at, u.text});
    if (static_cast<std::int64_t>(page.size()) < meetingPage) break;
    after = engine::UtteranceCursor{page.back().at, page.back().rowid};
  }
  if (lines.empty()) return std::nullopt;
  return TextRows::meeting(key, lines);
}

}  // namespace quorvan::recall
