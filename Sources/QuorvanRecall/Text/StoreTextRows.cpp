#include "QuorvanRecall/Text/StoreTextRows.h"

#include <map>
#include <set>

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
      const auto times = reader_->allMomentTimes();
      std::map<std::int64_t, std::string> titles;
      for (auto& t : reader_->momentTitleTexts()) titles[t.moment] = std::move(t.text);
      const auto visit = [&](std::int64_t id, std::vector<TextRows::Slice> slices) {
        const auto at = times.find(id);
        const auto title = titles.find(id);
        auto rows = TextRows::moment(id, at == times.end() ? Instant(0) : at->second,
                                     title == titles.end() ? std::string() : title->second, slices);
        if (title != titles.end()) titles.erase(title);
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
      while (!titles.empty()) visit(titles.begin()->first, {});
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
