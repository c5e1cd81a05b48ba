#include "QuorvanEngineStore/Meetings/WordTimings.h"

#include <charconv>

#include "QuorvanFoundations/Json.h"

namespace quorvan::store {

namespace {

void appendNumber(std::string& out, double v) {
  char buf[400];
  // Fixed notation keeps epoch seconds out of exponent form; without a precision the
  // digits are the shortest that round-trip.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  out += text;
  if (text.find('.') == std::string_view::npos && text.find("inf") == std::string_view::npos &&
      text.find("nan") == std::string_view::npos) {
    out += ".0";
  }
}

}  // namespace

std::string WordTimings::encode(const std::vector<engine::WordStamp>& words) {
  std::string out = "[";
  bool first = true;
  for (const auto& w : words) {
    for (double v : {w.start.seconds, w.end.seconds}) {
      if (!first) out += ',';
      first = false;
      appendNumber(out, v);
    }
  }
  out += ']';
  return out;
}

std::vector<engine::WordStamp> WordTimings::decode(std::string_view text) {
  Json parsed = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_array() || parsed.empty() || parsed.size() % 2 != 0) return {};
  std::vector<engine::WordStamp> out;
  out.reserve(parsed.size() / 2);
  for (std::size_t i = 0; i < parsed.size(); i += 2) {
    const Json& a = parsed[i];
    const Json& b = parsed[i + 1];
    if (!a.is_number() || !b.is_number()) return {};
    out.push_back({engine::Instant(a.get<double>()), engine::Instant(b.get<double>())});
  }
  return out;
}

}  // namespace quorvan::store
