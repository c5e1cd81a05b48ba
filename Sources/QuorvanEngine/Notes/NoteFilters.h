// Note filters: the key rule, matching, the key census, the stored JSON text of a
// filters map and the status words of ticket notes. Pure and stateless; nothing
// here fails outward (unreadable stored text reads as no filters).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvanEngine/Notes/FilterValue.h"

namespace quorvan::engine {

struct FilterLimits {
  static constexpr std::size_t maxKeys = 32;      // the most keys one note may carry
  static constexpr std::size_t valueCeiling = 40;  // the most characters of a string value
};

// One line of a key census: how many filters maps hold the key.
struct FilterKeyCount {
  std::string key;
  std::int64_t count = 0;
  friend bool operator==(const FilterKeyCount&, const FilterKeyCount&) = default;
};

struct FilterKey {
  // The cleaned key (trimmed, lower-cased; 1 to 64 of a-z, 0-9, "_", "-", not
  // beginning or ending with "_" or "-"), absent when illegal.
  static std::optional<std::string> legal(std::string_view key);
};

struct FilterMatch {
  // Every wanted key is present in `filters` with an equal value; an empty `wanted`
  // matches every note.
  static bool matches(const NoteFilters& filters, const NoteFilters& wanted);
};

struct FilterCensus {
  // Per key, the number of maps holding it; count descending, then key ascending.
  static std::vector<FilterKeyCount> order(const std::vector<NoteFilters>& maps);
  // The same order of counts already taken per key.
  static std::vector<FilterKeyCount> orderCounts(const std::map<std::string, std::int64_t>& counts);
};

struct FiltersJSON {
  // One JSON object, members sorted by key, no whitespace, "/" escaped as "\/",
  // integral numbers below 1e15 in magnitude written as integers. A NaN or infinite
  // number makes the whole text "{}".
  static std::string encode(const NoteFilters& filters);
  // Never fails: absent, blank or unreadable text, or a non-object, is the empty map.
  // true/false read as bool, other numbers as number, strings as string; null,
  // arrays and objects are skipped.
  static NoteFilters decode(const std::optional<std::string>& text);
  static NoteFilters decode(const std::string& text) { return decode(std::optional<std::string>(text)); }
  static NoteFilters decode(const char* text) { return decode(std::optional<std::string>(text)); }
};

struct TicketStatus {
  static constexpr std::string_view statuses[] = {"queued", "building", "shipped"};
  // The status word that leads a ticket note's text, when the word is not followed
  // by a letter ("Shipped: out" -> "shipped"; "queuedness" -> absent).
  static std::optional<std::string> fromLead(std::string_view text);
};

}  // namespace quorvan::engine
