#include "QuorvanEngine/Notes/NoteFilters.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "QuorvanFoundations/Json.h"
#include "QuorvanFoundations/Text.h"

namespace quorvan::engine {

std::optional<std::string> FilterKey::legal(std::string_view key) {
  std::string cleaned = text::lower(text::trimmed(key));
  if (cleaned.empty() || !text::isAscii(cleaned) || cleaned.size() > 64) return std::nullopt;
  auto edge = [](char c) { return c == '_' || c == '-'; };
  if (edge(cleaned.front()) || edge(cleaned.back())) return std::nullopt;
  for (char c : cleaned) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || edge(c);
    if (!ok) return std::nullopt;
  }
  return cleaned;
}

bool FilterMatch::matches(const NoteFilters& filters, const NoteFilters& wanted) {
  for (const auto& [key, value] : wanted) {
    auto it = filters.find(key);
    if (it == filters.end() || !(it->second == value)) return false;
  }
  return true;
}

std::vector<FilterKeyCount> FilterCensus::order(const std::vector<NoteFilters>& maps) {
  std::map<std::string, std::int64_t> counts;
  for (const auto& m : maps)
    for (const auto& entry : m) ++counts[entry.first];
  return orderCounts(counts);
}

std::vector<FilterKeyCount> FilterCensus::orderCounts(const std::map<std::string, std::int64_t>& counts) {
  std::vector<FilterKeyCount> out;
  out.reserve(counts.size());
  for (auto& [k, n] : counts) out.push_back({k, n});
  std::stable_sort(out.begin(), out.end(), [](const FilterKeyCount& a, const FilterKeyCount& b) {
    if (a.count != b.count) return a.count > b.count;
    return a.key < b.key;
  });
  return out;
}

namespace {

void appendJSONString(std::string& out, std::string_view s) {
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '/': out += "\\/"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

}  // namespace

std::string FiltersJSON::encode(const NoteFilters& filters) {
  // std::map orders keys by their bytes, which for UTF-8 is code point order.
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : filters) {
    if (!first) out += ',';
    first = false;
    appendJSONString(out, key);
    out += ':';
    if (const auto* s = value.stringValue()) {
      appendJSONString(out, *s);
    } else if (const auto* b = value.boolValue()) {
      out += *b ? "true" : "false";
    } else {
      const double d = *value.numberValue();
      if (!std::isfinite(d)) return "{}";
      if (std::trunc(d) == d && std::fabs(d) < 1e15) {
        out += std::to_string(static_cast<long long>(d));
      } else {
        out += json::dump(Json(d));
      }
    }
  }
  out += '}';
  return out;
}

NoteFilters FiltersJSON::decode(const std::optional<std::string>& text) {
  NoteFilters out;
  if (!text || text::trimmed(*text, text::Trim::spacesAndTabs).empty()) return out;
  Json parsed = Json::parse(*text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return out;
  for (auto it = parsed.begin(); it != parsed.end(); ++it) {
    const Json& v = it.value();
    if (v.is_boolean()) {
      out[it.key()] = FilterValue::boolean(v.get<bool>());
    } else if (v.is_number()) {
      // A number beyond the double range could never be written back: skip it.
      const double d = v.get<double>();
      if (std::isfinite(d)) out[it.key()] = FilterValue::number(d);
    } else if (v.is_string()) {
      out[it.key()] = FilterValue::string(v.get<std::string>());
    }
  }
  return out;
}

std::optional<std::string> TicketStatus::fromLead(std::string_view text) {
  const std::string cleaned = text::lower(text::trimmed(text));
  for (std::string_view word : statuses) {
    if (cleaned.compare(0, word.size(), word) != 0) continue;
    if (cleaned.size() == word.size()) return std::string(word);
    const auto rest = text::scalars(std::string_view(cleaned).substr(word.size()));
    if (!rest.empty() && !text::isLetter(rest.front())) return std::string(word);
  }
  return std::nullopt;
}

}  // namespace quorvan::engine
