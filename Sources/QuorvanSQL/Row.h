// Row: one result row, copied out of the engine so it outlives its statement.
//
// Columns are read by position or by name with get<T>(), where T is one of
// std::int64_t (and the other integer types), bool (non-zero is true), double,
// std::string, Blob, or std::optional of any of them. NULL read as a non-optional
// type, a missing column name, or a text that is not a number read as a number throw
// RowDecodingError. Integers and reals convert into each other, text and blob too;
// a text holding a number reads as that number (some pragmas answer in text).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "QuorvanSQL/SQLError.h"
#include "QuorvanSQL/Value.h"

struct sqlite3_stmt;

namespace quorvan::sql {

// RowView: the current row of a statement being stepped, read in place. Its bytes are
// the engine's own and stay valid only until the callback returns, so a reader of
// large blobs uses them there instead of copying each into a buffer of its own.
// An integer reads only from a number (a NULL, text or blob throws RowDecodingError);
// a blob reads from a blob or a text (its bytes), a NULL throws.
class RowView {
 public:
  explicit RowView(sqlite3_stmt* st) : st_(st) {}
  std::size_t size() const;
  bool isNull(std::size_t i) const;
  std::int64_t integer(std::size_t i) const;
  std::span<const std::uint8_t> blob(std::size_t i) const;

 private:
  sqlite3_stmt* st_;
};

class Row {
 public:
  Row(std::shared_ptr<const std::vector<std::string>> columns, std::vector<Value> values)
      : columns_(std::move(columns)), values_(std::move(values)) {}

  std::size_t size() const { return values_.size(); }
  const std::vector<std::string>& columnNames() const { return *columns_; }
  bool hasColumn(const std::string& name) const;
  const Value& value(std::size_t i) const;
  const Value& value(const std::string& name) const;
  bool isNull(std::size_t i) const { return value(i).isNull(); }
  bool isNull(const std::string& name) const { return value(name).isNull(); }

  template <class T>
  T get(std::size_t i) const { return decode<T>(value(i), columnLabel(i)); }
  template <class T>
  T get(const std::string& name) const { return decode<T>(value(name), name); }

  template <class T>
  static T decode(const Value& v, const std::string& label);

 private:
  std::string columnLabel(std::size_t i) const;
  std::size_t indexOf(const std::string& name) const;

  std::shared_ptr<const std::vector<std::string>> columns_;
  std::vector<Value> values_;
};

namespace detail {
std::int64_t asInteger(const Value& v, const std::string& label);
double asReal(const Value& v, const std::string& label);
std::string asText(const Value& v, const std::string& label);
Blob asBlob(const Value& v, const std::string& label);
template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type { using Inner = T; };
}  // namespace detail

template <class T>
T Row::decode(const Value& v, const std::string& label) {
  if constexpr (detail::IsOptional<T>::value) {
    if (v.isNull()) return std::nullopt;
    return decode<typename detail::IsOptional<T>::Inner>(v, label);
  } else if constexpr (std::is_same_v<T, bool>) {
    return detail::asInteger(v, label) != 0;
  } else if constexpr (std::is_integral_v<T>) {
    return static_cast<T>(detail::asInteger(v, label));
  } else if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(detail::asReal(v, label));
  } else if constexpr (std::is_same_v<T, std::string>) {
    return detail::asText(v, label);
  } else if constexpr (std::is_same_v<T, Blob>) {
    return detail::asBlob(v, label);
  } else if constexpr (std::is_same_v<T, Value>) {
    return v;
  } else {
    static_assert(sizeof(T) == 0, "unsupported column type");
  }
}

}  // namespace quorvan::sql
