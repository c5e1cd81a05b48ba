#include "QuorvanSQL/Row.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace quorvan::sql {

bool Row::hasColumn(const std::string& name) const {
  for (const auto& c : *columns_)
    if (c == name) return true;
  return false;
}

std::size_t Row::indexOf(const std::string& name) const {
  for (std::size_t i = 0; i < columns_->size(); ++i)
    if ((*columns_)[i] == name) return i;
  throw RowDecodingError("no column named \"" + name + "\" in the row");
}

const Value& Row::value(std::size_t i) const {
  if (i >= values_.size())
    throw RowDecodingError("column index " + std::to_string(i) + " is out of range (" +
                           std::to_string(values_.size()) + " columns)");
  return values_[i];
}

const Value& Row::value(const std::string& name) const { return values_[indexOf(name)]; }

std::string Row::columnLabel(std::size_t i) const {
  if (i < columns_->size()) return (*columns_)[i];
  std::string label("#");
  label.append(std::to_string(i));
  return label;
}

namespace detail {

namespace {
[[noreturn]] void fail(const std::string& label, const char* wanted, const char* found) {
  throw RowDecodingError("could not decode column \"" + label + "\": " + found + " is not " + wanted);
}
const char* kindOf(const Value& v) {
  switch (v.storage().index()) {
    case 0: return "NULL";
    case 1: return "an integer";
    case 2: return "a real";
    case 3: return "a text";
    default: return "a blob";
  }
}
}  // namespace

std::int64_t asInteger(const Value& v, const std::string& label) {
  const auto& s = v.storage();
  if (auto i = std::get_if<std::int64_t>(&s)) return *i;
  if (auto d = std::get_if<double>(&s)) {
    if (std::isfinite(*d) && *d >= -9.2e18 && *d <= 9.2e18) return static_cast<std::int64_t>(*d);
    fail(label, "an integer", "a real out of the integer range");
  }
  // Some pragmas answer numbers as text (SQLCipher's page size among them).
  if (auto t = std::get_if<std::string>(&s)) {
    std::int64_t n = 0;
    auto [p, ec] = std::from_chars(t->data(), t->data() + t->size(), n);
    if (!t->empty() && ec == std::errc() && p == t->data() + t->size()) return n;
  }
  fail(label, "an integer", kindOf(v));
}

double asReal(const Value& v, const std::string& label) {
  const auto& s = v.storage();
  if (auto d = std::get_if<double>(&s)) return *d;
  if (auto i = std::get_if<std::int64_t>(&s)) return static_cast<double>(*i);
  if (auto t = std::get_if<std::string>(&s)) {
    char* end = nullptr;
    const double d = std::strtod(t->c_str(), &end);
    if (!t->empty() && end == t->c_str() + t->size()) return d;
  }
  fail(label, "a real", kindOf(v));
}

std::string asText(const Value& v, const std::string& label) {
  const auto& s = v.storage();
  if (auto t = std::get_if<std::string>(&s)) return *t;
  if (auto b = std::get_if<Blob>(&s)) return std::string(b->begin(), b->end());
  fail(label, "a text", kindOf(v));
}

Blob asBlob(const Value& v, const std::string& label) {
  const auto& s = v.storage();
  if (auto b = std::get_if<Blob>(&s)) return *b;
  if (auto t = std::get_if<std::string>(&s)) return Blob(t->begin(), t->end());
  fail(label, "a blob", kindOf(v));
}

}  // namespace detail
}  // namespace quorvan::sql
