#include "QuorvanRecall/Text/TextRow.h"

#include <string_view>
#include <unordered_set>

#include "QuorvanEngine/Recall/KeywordCorpus.h"
#include "QuorvanFoundations/Text.h"

namespace quorvan::recall {

namespace {

std::vector<std::string> tokens(const std::string& s) { return engine::KeywordCorpus::tokenize(s); }

}  // namespace

TextRow::TextRow(std::string id_, TextKind kind_, std::string type_, std::string scope_, std::string title_,
                 std::string text_, Instant at_, std::optional<std::string> parent_, NoteFilters filters_,
                 std::optional<std::vector<std::string>> words_)
    : id(std::move(id_)),
      kind(kind_),
      type(std::move(type_)),
      scope(std::move(scope_)),
      title(std::move(title_)),
      text(std::move(text_)),
      at(at_),
      parent(std::move(parent_)),
      filters(std::move(filters_)) {
  if (words_) {
    words = std::move(*words_);
  } else if (title.empty()) {
    words = tokens(text);
  } else if (text.empty()) {
    words = tokens(title);
  } else {
    words = tokens(title);
    auto more = tokens(text);
    words.insert(words.end(), more.begin(), more.end());
  }
}

TextRow TextRows::memory(const engine::Note& note) {
  return TextRow("m:" + std::to_string(note.id), TextKind::memory, note.kind, note.path, note.title.value_or(""),
                 note.text, note.createdAt, std::nullopt, note.filters);
}

std::vector<TextRow> TextRows::moment(std::int64_t id, Instant at, const std::string& title,
                                      const std::vector<Slice>& slices) {
  std::vector<const Slice*> kept;
  for (const auto& s : slices) {
    if (!s.text.empty()) kept.push_back(&s);
  }
  if (text::trimmed(title).empty() && kept.empty()) return {};
  const std::string sid = std::to_string(id);
  std::vector<TextRow> out;
  out.emplace_back(sid, TextKind::moment, "", "", title, "", at, std::nullopt, NoteFilters{}, tokens(title));
  for (const auto* s : kept) {
    out.emplace_back(sid + "#" + std::to_string(s->number), TextKind::moment, "", "", "", s->text, at, sid,
                     NoteFilters{}, tokens(s->text));
  }
  return out;
}

std::vector<TextRow> TextRows::meeting(const std::string& key, const std::vector<Line>& lines) {
  std::vector<TextRow> out;
  out.reserve(lines.size());
  for (const auto& l : lines) {
    out.emplace_back(key + "#" + std::to_string(l.rowid), TextKind::meeting, "", "", "", l.text, l.at, key,
                     NoteFilters{}, tokens(l.text));
  }
  return out;
}

std::vector<TextRow> TextRows::browseFold(const std::vector<TextRow>& rows, TextKind kind) {
  if (kind != TextKind::moment || rows.empty()) return rows;
  const TextRow* head = nullptr;
  for (const auto& r : rows) {
    if (r.id.find('#') == std::string::npos) {
      head = &r;
      break;
    }
  }
  std::string id = head ? head->id : rows.front().parent.value_or(rows.front().id);
  std::size_t all = 0;
  for (const auto& r : rows) all += r.words.size();
  std::vector<std::string> words;
  words.reserve(all);
  std::unordered_set<std::string_view> seen;
  seen.reserve(all);
  for (const auto& r : rows) {
    for (const auto& w : r.words) {
      if (seen.insert(w).second) words.push_back(w);
    }
  }
  return {TextRow(std::move(id), TextKind::moment, "", "", head ? head->title : "", "",
                  head ? head->at : rows.front().at, std::nullopt, NoteFilters{}, std::move(words))};
}

void MapTextRowSource::rows(TextKind kind, const Visitor& each) const {
  for (const auto& [key, rows] : rows_) {
    if (key.kind() == kind) each(key, rows);
  }
}

}  // namespace quorvan::recall
