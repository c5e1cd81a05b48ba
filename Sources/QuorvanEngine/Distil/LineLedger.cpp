#include "QuorvanEngine/Distil/LineLedger.h"

#include <unicode/normalizer2.h>

#include <algorithm>

#include "QuorvanEngine/Distil/LedgerInvalidation.h"
#include "QuorvanEngine/Refs/internal/RefText.h"

namespace quorvan::engine {

namespace {

bool blank(std::string_view line) {
  for (const auto& s : reftext::scalars(line))
    if (!reftext::isWhitespaceOrNewline(s.cp)) return false;
  return true;
}

// Lines compare by canonical equivalence: a precomposed letter equals its decomposed
// spelling. ASCII lines are already canonical.
std::string lineKey(std::string_view line) {
  if (std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::string(line);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || !n) return std::string(line);
  icu::UnicodeString out = n->normalize(icu::UnicodeString::fromUTF8(icu::StringPiece(line.data(), static_cast<int32_t>(line.size()))), status);
  if (U_FAILURE(status)) return std::string(line);
  std::string utf8;
  out.toUTF8String(utf8);
  return utf8;
}

}  // namespace

LineLedger::LineLedger(std::int64_t laneCapacity, std::int64_t linesPerLane)
    : laneCapacity_(std::max<std::int64_t>(1, laneCapacity)), linesPerLane_(std::max<std::int64_t>(1, linesPerLane)) {}

LineLedger::Result LineLedger::subtract(std::int64_t moment, const LineLane& lane, const std::string& text) {
  auto& mem = lanes_[lane];
  std::vector<std::string_view> out;
  std::int64_t dropped = 0;
  bool keptAny = false;
  std::string_view rest = text;
  for (;;) {
    // A CR LF pair is one character and does not split the text.
    auto nl = rest.find('\n');
    while (nl != std::string_view::npos && nl > 0 && rest[nl - 1] == '\r') nl = rest.find('\n', nl + 1);
    auto piece = rest.substr(0, nl);
    if (piece.empty() || blank(piece)) {
      out.push_back(piece);
    } else {
      std::string line = lineKey(piece);
      auto it = mem.firstSeen.find(line);
      if (it != mem.firstSeen.end() && it->second < moment) {
        ++dropped;
      } else {
        out.push_back(piece);
        if (it == mem.firstSeen.end()) {
          mem.order.push_back(line);
          mem.firstSeen.emplace(std::move(line), moment);
        } else {
          it->second = std::min(it->second, moment);
        }
        keptAny = true;
      }
    }
    if (nl == std::string_view::npos) break;
    rest = rest.substr(nl + 1);
  }
  while (static_cast<std::int64_t>(mem.order.size()) > linesPerLane_) {
    mem.firstSeen.erase(mem.order.front());
    mem.order.pop_front();
  }
  if (auto it = std::find(recency_.begin(), recency_.end(), lane); it != recency_.end()) recency_.erase(it);
  recency_.push_back(lane);
  while (static_cast<std::int64_t>(recency_.size()) > laneCapacity_) {
    lanes_.erase(recency_.front());
    recency_.pop_front();
  }
  Result r;
  r.dropped = dropped;
  if (dropped == 0 || keptAny) {
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (i) r.text += '\n';
      r.text += out[i];
    }
  }
  return r;
}

void LineLedger::invalidate() {
  lanes_.clear();
  recency_.clear();
}

LedgerInvalidation::LedgerInvalidation(LineLedger& ledger) { ledger.invalidate(); }

std::string ContentKey::of(std::string_view text) {
  std::uint64_t h = 14695981039346656037ULL;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), digits[h & 15]);
    h >>= 4;
  } while (h);
  return out;
}

}  // namespace quorvan::engine
