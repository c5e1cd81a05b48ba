// Fitting the injected context into an agent's budget (UTF-8 bytes), and splitting the
// standing-rules block into its rules and index halves. Cuts fall only where the
// expected line breaks were found, so never inside a character.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan::hook {

namespace ContextBudget {

inline constexpr std::string_view kOpening = "<quorvan-memory>\n";
inline constexpr std::string_view kClosing = "\n</quorvan-memory>";
inline constexpr std::string_view kGap = "\n\n";

// A memory block whose cards were located from the server's spans.
struct Envelope {
  std::string bytes;
  std::int64_t cardsStart = 0;
  std::vector<std::int64_t> spans;

  static std::optional<Envelope> measured(std::string_view memory, const std::vector<std::int64_t>& spans);
  // The block cut after its k-th card (1 <= k <= spans.size()) and closed again.
  std::string rendered(std::size_t keeping) const;
};

struct Fitted {
  std::vector<std::string> blocks;  // rules, shortcut, just-ended, memory
  bool rulesDropped = false;
  std::int64_t cardsDropped = 0;
  bool shortcutDropped = false;
  bool justEndedKept = false;
};

Fitted fit(const std::optional<std::string>& rules, const std::optional<std::string>& memory,
           std::optional<std::int64_t> cardCount, const std::optional<std::vector<std::int64_t>>& cardSpans,
           std::optional<std::int64_t> limit, const std::optional<std::string>& shortcut,
           const std::optional<std::string>& justEnded);

}  // namespace ContextBudget

namespace BlockSplit {

inline constexpr std::string_view kOpening = "<user-rules>\n";
inline constexpr std::string_view kClosing = "\n</user-rules>";

struct Halves {
  std::string rules;
  std::string index;
};

std::optional<Halves> split(std::string_view block, std::int64_t indexSpan);

}  // namespace BlockSplit
}  // namespace quorvan::hook
