#include "QuorvanRules/Delivery/CompiledStamp.h"

#include "QuorvanEngine/Notes/MemoryPath.h"

namespace quorvan::rules {
namespace {
constexpr std::string_view dot = "\xC2\xB7";
constexpr std::string_view opener = "\xC2\xB7rev ";
}  // namespace

std::optional<std::pair<std::size_t, std::size_t>> CompiledStamp::stampDigits(std::string_view text) {
  auto firstLine = text.substr(0, text.find('\n'));
  std::optional<std::pair<std::size_t, std::size_t>> found;
  std::size_t from = 0;
  while (true) {
    auto at = firstLine.find(opener, from);
    if (at == std::string_view::npos) break;
    const std::size_t digitsStart = at + opener.size();
    auto close = firstLine.find(dot, digitsStart);
    if (close != std::string_view::npos && close > digitsStart) {
      bool digits = true;
      for (std::size_t i = digitsStart; i < close; ++i) digits = digits && firstLine[i] >= '0' && firstLine[i] <= '9';
      if (digits) found = std::make_pair(digitsStart, close);
    }
    from = digitsStart;
  }
  return found;
}

std::optional<std::int64_t> CompiledStamp::rev(std::string_view text) {
  auto range = stampDigits(text);
  if (!range) return std::nullopt;
  return engine::parseDecimalInt64(text.substr(range->first, range->second - range->first));
}

std::string CompiledStamp::stampless(std::string_view text) {
  auto range = stampDigits(text);
  if (!range) return std::string(text);
  std::string out(text.substr(0, range->first));
  out += text.substr(range->second);
  return out;
}

std::optional<std::int64_t> DeclaredOrder::of(const engine::Note& note) {
  auto it = note.filters.find(std::string(key));
  if (it == note.filters.end()) return std::nullopt;
  if (auto* s = it->second.stringValue()) {
    if (s->empty()) return std::nullopt;
    return engine::parseDecimalInt64(*s);
  }
  if (it->second.isNumber()) return engine::filterInteger(it->second);
  return std::nullopt;
}

}  // namespace quorvan::rules
