#include "QuorvanHook/Harness/ContextBudget.h"

#include <numeric>

#include "QuorvanFoundations/Text.h"

namespace quorvan::hook {
namespace ContextBudget {
namespace {

std::int64_t len(std::string_view s) { return static_cast<std::int64_t>(s.size()); }

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool endsWith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

}  // namespace

std::optional<Envelope> Envelope::measured(std::string_view memory, const std::vector<std::int64_t>& spans) {
  if (spans.empty()) return std::nullopt;
  std::int64_t total = 0;
  for (auto s : spans) {
    if (s < 1 || s > len(memory)) return std::nullopt;
    total += s;
  }
  if (!startsWith(memory, kOpening) || !endsWith(memory, kClosing)) return std::nullopt;
  total += 2 * (static_cast<std::int64_t>(spans.size()) - 1);
  const std::int64_t end = len(memory) - len(kClosing);
  const std::int64_t start = end - total;
  if (start < len(kOpening) + 2) return std::nullopt;
  if (memory.substr(static_cast<std::size_t>(start - 2), 2) != kGap) return std::nullopt;
  std::int64_t p = start;
  for (std::size_t i = 0; i + 1 < spans.size(); ++i) {
    const std::int64_t cardEnd = p + spans[i];
    if (cardEnd + 2 > end) return std::nullopt;
    if (memory.substr(static_cast<std::size_t>(cardEnd), 2) != kGap) return std::nullopt;
    p = cardEnd + 2;
  }
  return Envelope{std::string(memory), start, spans};
}

std::string Envelope::rendered(std::size_t keeping) const {
  std::int64_t size = cardsStart + 2 * (static_cast<std::int64_t>(keeping) - 1);
  for (std::size_t i = 0; i < keeping; ++i) size += spans[i];
  return text::wellFormed(std::string_view(bytes).substr(0, static_cast<std::size_t>(size))) + std::string(kClosing);
}

Fitted fit(const std::optional<std::string>& rules, const std::optional<std::string>& memory,
           std::optional<std::int64_t> cardCount, const std::optional<std::vector<std::int64_t>>& cardSpans,
           std::optional<std::int64_t> limit, const std::optional<std::string>& shortcut,
           const std::optional<std::string>& justEnded) {
  Fitted out;
  if (!limit) {
    for (const auto* b : {&rules, &shortcut, &justEnded, &memory})
      if (*b) out.blocks.push_back(**b);
    out.justEndedKept = justEnded.has_value();
    return out;
  }
  const std::int64_t L = *limit;
  std::optional<std::string> keptRules, keptShortcut, keptJustEnded, keptMemory;
  std::int64_t R = 0, S = 0, J = 0;
  if (rules) {
    if (len(*rules) <= L) {
      keptRules = rules;
      R = len(*rules) + 2;
    } else {
      out.rulesDropped = true;
    }
  }
  if (shortcut) {
    if (len(*shortcut) + R <= L) {
      keptShortcut = shortcut;
      S = len(*shortcut) + 2;
    } else {
      out.shortcutDropped = true;
    }
  }
  if (justEnded && len(*justEnded) + R + S <= L) {
    keptJustEnded = justEnded;
    J = len(*justEnded) + 2;
  }
  const std::int64_t room = L - (R + S + J);
  if (memory) {
    if (len(*memory) <= room) {
      keptMemory = memory;
    } else {
      const std::int64_t count = cardCount.value_or(0);
      out.cardsDropped = count;
      std::optional<Envelope> env;
      if (count >= 1 && cardSpans && static_cast<std::int64_t>(cardSpans->size()) == count)
        env = Envelope::measured(*memory, *cardSpans);
      if (env) {
        for (std::int64_t k = count; k >= 1; --k) {
          std::int64_t size = env->cardsStart + 2 * (k - 1) + len(kClosing);
          for (std::int64_t i = 0; i < k; ++i) size += env->spans[static_cast<std::size_t>(i)];
          if (size <= room) {
            keptMemory = env->rendered(static_cast<std::size_t>(k));
            out.cardsDropped = count - k;
            break;
          }
        }
      }
    }
  }
  for (const auto* b : {&keptRules, &keptShortcut, &keptJustEnded, &keptMemory})
    if (*b) out.blocks.push_back(**b);
  out.justEndedKept = keptJustEnded.has_value();
  return out;
}

}  // namespace ContextBudget

namespace BlockSplit {

std::optional<Halves> split(std::string_view block, std::int64_t indexSpan) {
  if (indexSpan < 1) return std::nullopt;
  const auto n = static_cast<std::int64_t>(block.size());
  if (n < 27 || block.substr(0, kOpening.size()) != kOpening || block.substr(block.size() - kClosing.size()) != kClosing)
    return std::nullopt;
  const std::int64_t end = n - 14;
  const std::int64_t start = end - indexSpan;
  if (start <= 13 || block[static_cast<std::size_t>(start - 1)] != '\n') return std::nullopt;
  Halves h;
  h.rules = text::wellFormed(block.substr(0, static_cast<std::size_t>(start - 1))) + std::string(kClosing);
  h.index = std::string(kOpening) +
            text::wellFormed(block.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start))) +
            std::string(kClosing);
  return h;
}

}  // namespace BlockSplit
}  // namespace quorvan::hook
