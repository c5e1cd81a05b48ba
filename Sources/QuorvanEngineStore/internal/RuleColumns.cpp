#include "QuorvanEngineStore/internal/RuleColumns.h"

#include <cmath>
#include <string_view>
#include <variant>

#include "QuorvanFoundations/Text.h"
#include "QuorvanSQL/SQLError.h"

namespace quorvan::store::RuleColumns {

namespace {

// A column's text when it holds text that reads (or bytes that are UTF-8), folded to
// lower case and trimmed; none for a number, a NULL or bytes that are not text.
std::optional<std::string> folded(const sql::Value& v) {
  std::string raw;
  if (const auto* t = std::get_if<std::string>(&v.storage())) raw = *t;
  else if (const auto* b = std::get_if<sql::Blob>(&v.storage())) raw.assign(b->begin(), b->end());
  else return std::nullopt;
  if (!text::isValidUtf8(raw)) return std::nullopt;
  return text::lower(text::trimmed(raw));
}

}  // namespace

std::optional<std::string> pattern(const sql::Value& v) {
  std::string out;
  if (const auto* t = std::get_if<std::string>(&v.storage())) out = *t;
  else if (const auto* b = std::get_if<sql::Blob>(&v.storage())) out.assign(b->begin(), b->end());
  else if (const auto* i = std::get_if<std::int64_t>(&v.storage())) out = std::to_string(*i);
  else return std::nullopt;  // NULL, or a real no one typed
  // A pattern that is cut at a NUL, or not text, would be matched as something else
  // than what was stored; a blank one matches nothing anyone meant.
  if (!text::isValidUtf8(out) || out.find('\0') != std::string::npos) return std::nullopt;
  if (text::trimmed(out).empty()) return std::nullopt;
  return out;
}

std::string kind(const sql::Value& v) {
  const auto k = folded(v);
  if (!k) return "";
  for (std::string_view known : {"app", "site", "word", "phrase", "topic"})
    if (*k == known) return std::string(known);
  return "";
}

std::string tier(const sql::Value& v) {
  const auto t = folded(v);
  if (t && *t == "usageonly") return "usageOnly";
  return "never";
}

std::string origin(const sql::Value& v) {
  const auto o = folded(v);
  if (o && *o == "shipped") return "shipped";
  return "user";
}

bool enabled(const sql::Value& v) {
  // Off only where the row says off in a way this build writes or reads: 0, false.
  if (const auto* i = std::get_if<std::int64_t>(&v.storage())) return *i != 0;
  if (const auto* d = std::get_if<double>(&v.storage())) return *d != 0.0;
  if (const auto t = folded(v)) return !(*t == "0" || *t == "false");
  return true;
}

engine::RuleRow read(const sql::Row& row) {
  engine::RuleRow out;
  out.id = row.get<std::string>("id");
  if (out.id.empty()) throw sql::RowDecodingError("could not decode column \"id\": an empty rule id");
  auto p = pattern(row.value("value"));
  if (!p) throw sql::RowDecodingError("could not decode column \"value\": the pattern is not text that can be matched");
  out.value = std::move(*p);
  out.kind = kind(row.value("kind"));
  out.tier = tier(row.value("tier"));
  out.origin = origin(row.value("origin"));
  out.enabled = enabled(row.value("enabled"));
  return out;
}

}  // namespace quorvan::store::RuleColumns
