// The text tests with which a moment title proposed by the local model is judged: echoes
// of the app's name, of the window title and of the app's chrome, titles of filler words
// only, and garbled tokens (mixed alphabets, near misses of the app's and the AI apps'
// names). Pure functions; the moment title chore builds on them.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvanEngine/Capture/DelegateList.h"

namespace quorvan::engine {

enum class WritingScript { latin, greek, cyrillic };

class MinedTitleChore {
 public:
  static constexpr std::int64_t nearMissNameFloor = 5;
  static const std::set<std::string>& echoFillers();
  // Apps whose moments are never titled, compared as whole strings.
  static const std::set<std::string>& skipApps();

  static bool sane(std::string_view title, std::string_view app, std::string_view windowTitle,
                   std::string_view evidence);
  static bool isEcho(std::string_view title, std::string_view app);
  static bool isLoneFiller(std::string_view title);
  static bool hasAppWord(std::string_view title, std::string_view app);
  static bool isWindowEcho(std::string_view title, std::string_view windowTitle, std::string_view app);
  static std::string strippingAppWords(std::string_view title, std::string_view app);
  static bool isMixedScript(std::string_view text);
  static std::set<std::string> nearMissNames(std::string_view app, const DelegateList& delegates);
  static bool isGarbleToken(std::string_view token, const std::set<std::string>& nearMissNames);
  static std::optional<std::string> firstGarbleToken(std::string_view title, std::string_view app,
                                                     const DelegateList& delegates);
  static bool isFurnitureEcho(std::string_view title, const std::set<std::string>& furniture);
};

}  // namespace quorvan::engine
