// SQLiteWatermark: a keyset position inside one session, the last row consumed. What
// `time` and `id` mean is the adapter's business.
#pragma once

#include <cstdint>
#include <string>

namespace quorvan::engine {

struct SQLiteWatermark {
  std::int64_t time = 0;
  std::string id;
  static SQLiteWatermark unread() { return {}; }
  friend bool operator==(const SQLiteWatermark&, const SQLiteWatermark&) = default;
};

}  // namespace quorvan::engine
