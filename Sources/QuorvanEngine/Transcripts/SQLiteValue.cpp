#include "QuorvanEngine/Transcripts/SQLiteValue.h"

#include <cmath>

namespace quorvan::engine {

std::optional<std::int64_t> SQLiteValue::integerValue() const {
  if (auto i = std::get_if<std::int64_t>(&v_)) return *i;
  if (auto d = std::get_if<double>(&v_)) {
    if (std::isnan(*d) || std::fabs(*d) > 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(std::trunc(*d));
  }
  return std::nullopt;
}

std::optional<std::string> SQLiteValue::textValue() const {
  if (auto t = std::get_if<Text>(&v_)) return t->value;
  return std::nullopt;
}

}  // namespace quorvan::engine
