#include "QuorvanRecall/Text/StoreTextRows.h"

#include <algorithm>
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
      // Lists in id order, looked up by halving: a map's node apiece cost more than
      // the times and titles themselves over millions of moments.
      auto times = reader_->allMomentTimes();
      std::stable_sort(times.begin(), times.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      auto titles = reader_->momentTitleTexts();
      std::stable_sort(titles.begin(), titles.end(), [](const auto& a, const auto& b) { return a.moment < b.moment; });
      std::vector<bool> titleUsed(titles.size(), false);
      const auto visit = [&](std::int64_t id, std::vector<TextRows::Slice> slices) {
        const auto at = std::lower_bound(times.begin(), times.end(), id,
                                         [](const auto& t, std::int64_t v) { return t.first < v; });
        const auto title = std::lower_bound(titles.begin(), titles.end(), id,
                                            [](const engine::MomentText& t, std::int64_t v) { return t.moment < v; });
        std::string text;
        if (title != titles.end() && title->moment == id) {
          const auto i = static_cast<std::size_t>(title - titles.begin());
          if (!titleUsed[i]) text = std::move(title->text);
          titleUsed[i] = true;
        }
        auto rows = TextRows::moment(id, at != times.end() && at->first == id ? at->second : Instant(0), text, slices);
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
      for (std::size_t i = 0; i < titles.size(); ++i) {
        if (!titleUsed[i]) visit(titles[i].moment, {});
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
