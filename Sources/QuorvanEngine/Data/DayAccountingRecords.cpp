#include "QuorvanEngine/Data/DayAccountingRecords.h"

#include <cmath>

#include "QuorvanFoundations/Json.h"

namespace quorvan::engine {

std::int64_t roundedSeconds(double seconds) { return static_cast<std::int64_t>(std::llround(seconds)); }

// Keys are written in sorted order: the banked text is compared byte for byte.
void toJson(Json& out, const HourSplit& v) {
  out = Json::object();
  json::put(out, "byHour", v.byHour);
  json::put(out, "total", v.total);
}

void fromJson(const JsonIn& in, HourSplit& v) {
  in.expectObject();
  auto byHour = in.req<std::vector<std::int64_t>>("byHour");
  if (byHour.size() != 24) in.at("byHour").fail("byHour must carry exactly 24 buckets");
  v.byHour = std::move(byHour);
  v.total = in.req<std::int64_t>("total");
}

}  // namespace quorvan::engine
