#include "QuorvanFoundations/DateFormat.h"

#include <cmath>
#include <cstdint>

#include "QuorvanFoundations/internal/IcuSupport.h"
#include "QuorvanFoundations/SystemTimeZone.h"

namespace quorvan::engine {

using icu_support::u;
using icu_support::utf8;

std::string DateFormat::format(double seconds, std::string_view pattern, const std::string& zoneId) {
  if (!std::isfinite(seconds)) return {};
  icu::SimpleDateFormat* f = icu_support::formatter(pattern, zoneId);
  if (!f) return {};
  icu::UnicodeString out;
  f->format(seconds * 1000.0, out);
  return utf8(out);
}

std::string DateFormat::format(double seconds, std::string_view pattern) {
  return format(seconds, pattern, SystemTimeZone::currentId());
}

std::optional<double> DateFormat::parse(std::string_view text, std::string_view pattern, const std::string& zoneId) {
  icu::SimpleDateFormat* f = icu_support::formatter(pattern, zoneId);
  if (!f) return std::nullopt;
  icu::UnicodeString s = u(text);
  icu::ParsePosition pos(0);
  UDate ms = f->parse(s, pos);
  if (pos.getErrorIndex() >= 0 || pos.getIndex() != s.length()) return std::nullopt;
  return ms / 1000.0;
}

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// Reads exactly `n` ASCII digits at `i`.
bool digits(std::string_view s, std::size_t& i, std::size_t n, int& out) {
  if (i + n > s.size()) return false;
  out = 0;
  for (std::size_t k = 0; k < n; ++k) {
    char c = s[i + k];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  i += n;
  return true;
}

bool expect(std::string_view s, std::size_t& i, char c) {
  if (i >= s.size() || s[i] != c) return false;
  ++i;
  return true;
}

}  // namespace

std::optional<double> DateFormat::parseInternetDateTime(std::string_view s, bool fractionalSeconds) {
  std::size_t i = 0;
  int y, mo, d, h, mi, se;
  if (!digits(s, i, 4, y) || !expect(s, i, '-') || !digits(s, i, 2, mo) || !expect(s, i, '-') ||
      !digits(s, i, 2, d) || !expect(s, i, 'T') || !digits(s, i, 2, h) || !expect(s, i, ':') ||
      !digits(s, i, 2, mi) || !expect(s, i, ':') || !digits(s, i, 2, se))
    return std::nullopt;
  if (mo < 1 || mo > 12 || d < 1 || d > daysInMonth(y, mo) || h > 23 || mi > 59 || se > 59) return std::nullopt;
  double fraction = 0;
  if (i < s.size() && s[i] == '.') {
    if (!fractionalSeconds) return std::nullopt;
    ++i;
    double scale = 0.1;
    std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      fraction += (s[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    if (i == start) return std::nullopt;
  } else if (fractionalSeconds) {
    return std::nullopt;
  }
  int offsetSeconds = 0;
  if (i < s.size() && s[i] == 'Z') {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int sign = s[i] == '-' ? -1 : 1;
    ++i;
    int oh, om;
    if (!digits(s, i, 2, oh) || !expect(s, i, ':') || !digits(s, i, 2, om) || oh > 23 || om > 59)
      return std::nullopt;
    offsetSeconds = sign * (oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  int64_t whole = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 +
                  mi * 60 + se - offsetSeconds;
  return static_cast<double>(whole) + fraction;
}

std::string DateFormat::formatInternetDateTime(double seconds, bool fractionalSeconds) {
  return format(seconds, fractionalSeconds ? "yyyy-MM-dd'T'HH:mm:ss.SSS'Z'" : "yyyy-MM-dd'T'HH:mm:ss'Z'", "UTC");
}

}  // namespace quorvan::engine
