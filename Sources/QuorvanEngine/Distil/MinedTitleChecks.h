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

#include <functional>
#include <map>

#include "QuorvanEngine/Capture/DelegateList.h"
#include "QuorvanEngine/Data/DataStore.h"
#include "QuorvanEngine/Distil/IdleStamp.h"
#include "QuorvanEngine/Distil/TitleModels.h"

namespace quorvan::engine {

enum class WritingScript { latin, greek, cyrillic };

// MinedTitleChore: gives low-signal moments a better name than their raw window title by
// asking the local model what the screen showed, checking the answer against the ways the
// model goes wrong, retrying once with feedback, and banking the result (or a refusal) in
// the store's learned titles. Attempts live in memory only.
class MinedTitleChore final {
 public:
  static constexpr std::int64_t nearMissNameFloor = 5;
  static constexpr std::int64_t dwellFloorSeconds = 45;
  static constexpr std::int64_t ocrCap = 1200;

  MinedTitleChore(DataStore& data, const MomentTitleModel& model, DelegateList delegates, std::int64_t perRun,
                  std::int64_t maxAttempts, std::function<bool()> modelReady);
  // One titling pass; passed over while the store has not changed since a pass that
  // asked the model nothing and wrote nothing. Never throws.
  void run();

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

 private:
  using FurnitureCache = std::map<std::string, std::set<std::string>>;
  const std::set<std::string>& furnitureKeys(const std::string& app, FurnitureCache& cache);
  void walk();
  void firstAnswer(const Moment& m, const std::string& clean, const std::string& prefix, FurnitureCache& cache);
  void resolveGarble(const Moment& m, const std::string& firstTitle, const std::string& ocr, const std::string& token);
  void resolveFurnitureEcho(const Moment& m, const std::string& firstTitle, const std::string& ocr,
                            const std::set<std::string>& furniture);
  void resolveAppEcho(const Moment& m, const std::string& firstTitle, const std::string& ocr);
  void stripAndBank(const Moment& m, const std::string& title, const std::string& evidence, const std::string& failReason);
  void bank(std::int64_t id, const std::optional<std::string>& title);
  void bankNil(const Moment& m, const std::string& reason, const std::string& detail = "");
  std::int64_t& attemptsOf(std::int64_t id) { return attempts_[id]; }

  DataStore& data_;
  const MomentTitleModel& model_;
  DelegateList delegates_;
  std::int64_t perRun_;
  std::int64_t maxAttempts_;
  std::map<std::int64_t, std::int64_t> attempts_;
  std::function<bool()> modelReady_;
  IdleStamp idle_;
};

}  // namespace quorvan::engine
