// SQLiteValue: one cell of a result row, or one argument bound to a placeholder, as the
// SQLite transcript lane exchanges them: integer, real, text, blob (bytes that are not
// valid UTF-8) or null. Adapters read cells only through integer(), text() and isNull().
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace quorvan::engine {

class SQLiteValue {
 public:
  struct Text {
    std::string value;
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct Blob {
    std::string bytes;
    friend bool operator==(const Blob&, const Blob&) = default;
  };
  using Storage = std::variant<std::int64_t, double, Text, Blob, std::monostate>;

  SQLiteValue() : v_(std::monostate{}) {}
  static SQLiteValue integer(std::int64_t i) { return SQLiteValue(Storage(i)); }
  static SQLiteValue real(double d) { return SQLiteValue(Storage(d)); }
  static SQLiteValue text(std::string s) { return SQLiteValue(Storage(Text{std::move(s)})); }
  static SQLiteValue blob(std::string bytes) { return SQLiteValue(Storage(Blob{std::move(bytes)})); }
  static SQLiteValue null() { return SQLiteValue(); }

  // The integer; a real within ±9.2e18 truncated toward zero; nothing otherwise.
  std::optional<std::int64_t> integerValue() const;
  // The text case only (an integer is never turned into text).
  std::optional<std::string> textValue() const;
  bool isNull() const { return std::holds_alternative<std::monostate>(v_); }
  const Storage& storage() const { return v_; }

  friend bool operator==(const SQLiteValue&, const SQLiteValue&) = default;

 private:
  explicit SQLiteValue(Storage v) : v_(std::move(v)) {}
  Storage v_;
};

}  // namespace quorvan::engine
