// TOMLText and TOMLEdit: a line-based reader and editor of TOML settings files (the
// Codex agent's config.toml). The reader records where every table header, table body
// and key line starts and ends, reading values only as far as needed to find their
// end; the edits splice whole lines in and out, so comments, blank lines, key order,
// quoting and line endings stay byte for byte. `unreadableReason` refuses the shapes a
// line editor could damage (arrays of tables, tables declared twice, the owned block
// stated through dotted or inline keys, repeated keys) before anything is edited.
// Failures are TOMLTextError / TOMLEditError with a byte offset. Pure functions;
// safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QuorvanFoundations/Error.h"

namespace quorvan::connectors {

using TOMLKey = std::vector<std::string>;

struct TOMLTable {
  TOMLKey name;
  bool isArrayElement = false;
  std::size_t headerStart = 0;
  std::size_t bodyStart = 0;
  std::size_t bodyEnd = 0;
  friend bool operator==(const TOMLTable&, const TOMLTable&) = default;
};

struct TOMLEntry {
  TOMLKey key;
  std::size_t keyStart = 0;
  std::size_t valueEnd = 0;
  std::size_t lineEnd = 0;
  std::string raw;
  std::optional<std::string> text;
  friend bool operator==(const TOMLEntry&, const TOMLEntry&) = default;
};

struct TOMLDocument {
  std::vector<TOMLTable> tables;
  std::vector<std::pair<std::size_t, TOMLEntry>> entries;

  const TOMLTable* table(const TOMLKey& name) const;
  std::vector<TOMLEntry> entriesOf(const TOMLTable& table) const;
};

class TOMLTextError : public Error {
 public:
  TOMLTextError(std::size_t offset, std::string reason)
      : Error(reason + " (at byte " + std::to_string(offset) + ")"), offset_(offset), reason_(std::move(reason)) {}
  std::size_t offset() const { return offset_; }
  const std::string& reason() const { return reason_; }

 private:
  std::size_t offset_;
  std::string reason_;
};

class TOMLEditError : public Error {
 public:
  explicit TOMLEditError(const TOMLKey& name);
};

namespace TOMLText {
TOMLDocument scan(std::string_view bytes);
std::optional<std::string> unreadableReason(const TOMLDocument& document, const std::vector<TOMLKey>& owning);
std::string quote(std::string_view text);
std::string joined(const TOMLKey& path);
std::string lineEnding(std::string_view bytes);
bool isBareKey(std::string_view text);
}  // namespace TOMLText

namespace TOMLEdit {
struct Line {
  std::string key;
  std::string value;
};
struct Result {
  std::string bytes;
  bool created = false;
  bool appendedTrailingNewline = false;
};
Result setTable(std::string_view bytes, const TOMLKey& name, const std::vector<Line>& lines);
std::pair<std::string, bool> setKey(std::string_view bytes, const TOMLTable& table, const std::vector<TOMLEntry>& entries,
                                    const std::string& key, const std::string& value);
std::string removeKey(std::string_view bytes, const TOMLEntry& entry);
std::string removeTable(std::string_view bytes, const TOMLKey& name);
std::size_t startOfOneBlankLine(std::size_t before, std::string_view bytes);
std::size_t endOfOneBlankLine(std::size_t after, std::string_view bytes);
}  // namespace TOMLEdit

}  // namespace quorvan::connectors
