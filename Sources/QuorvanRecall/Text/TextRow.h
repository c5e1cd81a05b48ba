// TextRow, TextRows and TextRowSource: the rows that the text index and the browse
// index carry for each memory, moment and meeting, and the rules that turn a note, a
// moment or a meeting into rows. Pure values and static functions; safe from any
// thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "QuorvanEngine/Notes/FilterValue.h"
#include "QuorvanEngine/Notes/Note.h"
#include "QuorvanEngine/Recall/TextKey.h"
#include "QuorvanFoundations/Instant.h"

namespace quorvan::recall {

using engine::FilterValue;
using engine::Instant;
using engine::NoteFilters;
using engine::TextKey;
using engine::TextKind;

struct TextRow {
  std::string id;
  TextKind kind = TextKind::memory;
  std::string type;
  std::string scope;
  std::string title;
  std::string text;
  Instant at;
  std::optional<std::string> parent;
  NoteFilters filters;
  std::vector<std::string> words;

  TextRow() = default;
  // Without `words`, they are the tokens of the title followed by those of the text.
  TextRow(std::string id, TextKind kind, std::string type, std::string scope, std::string title, std::string text,
          Instant at, std::optional<std::string> parent, NoteFilters filters,
          std::optional<std::vector<std::string>> words = std::nullopt);

  friend bool operator==(const TextRow&, const TextRow&) = default;
};

struct TextRows {
  struct Slice {
    std::int64_t number = 0;
    std::string text;
  };
  struct Line {
    std::int64_t rowid = 0;
    Instant at;
    std::string text;
  };

  static TextRow memory(const engine::Note& note);
  // A head row and one row per non-empty slice; none when the title is blank and no
  // slice has text.
  static std::vector<TextRow> moment(std::int64_t id, Instant at, const std::string& title,
                                     const std::vector<Slice>& slices);
  static std::vector<TextRow> meeting(const std::string& key, const std::vector<Line>& lines);
  // The rows the browse index keeps for one key: a moment's rows fold into one.
  static std::vector<TextRow> browseFold(const std::vector<TextRow>& rows, TextKind kind);
};

// Hands the rows of every key of one kind to a visitor, one call per key. Errors of
// the source or of the visitor propagate and end the walk.
class TextRowSource {
 public:
  using Visitor = std::function<void(const TextKey&, const std::vector<TextRow>&)>;
  virtual ~TextRowSource() = default;
  virtual void rows(TextKind kind, const Visitor& each) const = 0;
};

// A ready-made map of rows as a source: its entries of the asked kind, in key order.
class MapTextRowSource final : public TextRowSource {
 public:
  MapTextRowSource() = default;
  explicit MapTextRowSource(std::map<TextKey, std::vector<TextRow>> rows) : rows_(std::move(rows)) {}
  void rows(TextKind kind, const Visitor& each) const override;

 private:
  std::map<TextKey, std::vector<TextRow>> rows_;
};

}  // namespace quorvan::recall
