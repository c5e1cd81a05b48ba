#include "QuorvanRecall/Text/StoreTextRows.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>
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
      // Every moment's time and title, packed in id order and looked up by halving: a
      // list of strings (and before it a map's node apiece) cost several times the
      // titles themselves over millions of moments.
      std::vector<std::int64_t> ids;
      std::vector<Instant> times;
      std::vector<std::uint64_t> titleEnds;  // title i is titleText[titleEnds[i - 1], titleEnds[i])
      std::string titleText;
      bool ordered = true;
      reader_->eachMomentTimeAndTitle([&](std::int64_t id, Instant at, std::string_view title) {
        if (!ids.empty() && id <= ids.back()) ordered = false;
        ids.push_back(id);
        times.push_back(at);
        titleText.append(title);
        titleEnds.push_back(titleText.size());
      });
      if (!ordered) {
        // A store owes id order; one that does not keep it is read in id order still.
        std::vector<std::size_t> order(ids.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return ids[a] < ids[b]; });
        std::vector<std::int64_t> sortedIDs;
        std::vector<Instant> sortedTimes;
        std::vector<std::uint64_t> sortedEnds;
        std::string sortedText;
        for (auto i : order) {
          if (!sortedIDs.empty() && sortedIDs.back() == ids[i]) continue;  // the first of an id stands
          const auto from = i == 0 ? 0 : titleEnds[i - 1];
          sortedIDs.push_back(ids[i]);
          sortedTimes.push_back(times[i]);
          sortedText.append(titleText, from, titleEnds[i] - from);
          sortedEnds.push_back(sortedText.size());
        }
        ids = std::move(sortedIDs);
        times = std::move(sortedTimes);
        titleEnds = std::move(sortedEnds);
        titleText = std::move(sortedText);
      }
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
