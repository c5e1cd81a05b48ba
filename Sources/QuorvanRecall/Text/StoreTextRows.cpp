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
      std::map<std::int64_t, std::vector<TextRows::Slice>> slices;
      for (auto& s : reader_->sliceTexts()) {
        auto& list = slices[s.moment];
        list.push_back({static_cast<std::int64_t>(list.size()), std::move(s.text)});
      }
      std::set<std::int64_t> ids;
      for (const auto& [id, _] : titles) ids.insert(id);
      for (const auto& [id, _] : slices) ids.insert(id);
      // Each moment's texts are let go once its rows are made: a whole kind read at
      // once would otherwise hold every text twice, here and in what the visitor keeps.
      for (auto id : ids) {
        const auto at = times.find(id);
        const auto title = titles.find(id);
        const auto sl = slices.find(id);
        auto rows = TextRows::moment(id, at == times.end() ? Instant(0) : at->second,
                                     title == titles.end() ? std::string() : title->second,
                                     sl == slices.end() ? std::vector<TextRows::Slice>{} : sl->second);
        if (title != titles.end()) titles.erase(title);
        if (sl != slices.end()) slices.erase(sl);
        if (!rows.empty()) each(TextKey::moment(id), rows);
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
